# Lumetra: top-level commands. See README.md.
JOBS      ?= $(shell nproc)
TEST_DIR  ?= build/test
REL_DIR   ?= build/release
# ccache, when installed, is set up by CMake (cmake/CCache.cmake) with the settings it needs.
GEN       := -G Ninja

.PHONY: deps test test-includes tsan run bench python fuzz configure-test configure-release clean

# The dependency script runs again only when its list (or the script) changed since it last
# completed: build/.deps-installed records that.
DEPS_STAMP := build/.deps-installed
$(DEPS_STAMP): scripts/deps.txt scripts/install-deps.sh
	@scripts/install-deps.sh
	@mkdir -p $(dir $@) && touch $@

deps: $(DEPS_STAMP)

configure-test: deps
	@cmake -S . -B $(TEST_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_SANITIZE=ON >/dev/null

configure-release: deps
	@cmake -S . -B $(REL_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DLUMETRA_SANITIZE=OFF >/dev/null

# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test under a
# virtual X server (the gl-labelled tests need one); prints how long the build and the tests took.
# Tests that fail run once more on their own (scripts/run-tests.py): one that passes then counts
# only when it failed the first time by LeakSanitizer's own crash at a process's exit (its tracer
# can crash under load) after its tests had passed; one that failed by a check of its own fails
# the target all the same. The last lines name the tests that passed only when run again.
test: configure-test
	@start=$$(date +%s); \
	cmake --build $(TEST_DIR) -j $(JOBS) || exit $$?; \
	built=$$(date +%s); \
	xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 scripts/run-tests.py $(TEST_DIR) --jobs $(JOBS) --timeout 900; \
	status=$$?; \
	done=$$(date +%s); \
	printf 'Build time: %dm%02ds\nTest time:  %dm%02ds\nTotal time: %dm%02ds\n' \
		$$(((built - start) / 60)) $$(((built - start) % 60)) $$(((done - built) / 60)) $$(((done - built) % 60)) \
		$$(((done - start) / 60)) $$(((done - start) % 60)); \
	exit $$status

# Compiles every source of the tests once on its own, without the tests' precompiled header (which
# would hide an include a file lacks), checking the syntax only: each test file includes what it
# uses. Not part of make test (it takes about sixteen minutes of one core).
test-includes: configure-test
	@/usr/bin/python3 scripts/check-test-includes.py $(TEST_DIR) --jobs $(JOBS)

# Builds the test programs of the threaded parts with ThreadSanitizer in $(TSAN_DIR) and runs
# them under a virtual X server; any data race it reports fails its test. TSAN_TESTS: the tests,
# by their ctest names (the programs that hold them are built).
TSAN_DIR   ?= build/tsan
TSAN_TESTS ?= profiler_profiler_gltest profiler_profilerlog_test profiler_profiler_test logging_test \
              taskmanager_taskmanager_test foundation_memorymanagement_memoryreserver_test \
              projects_baseproject_test foundation_swcmanager_swcmanager_test \
              network_udppacketmanager_test network_tcppacketmanager_test \
              foundation_meshset_meshset_test foundation_meshset_meshmanager_meshing_gltest \
              foundation_meshset_meshio_test projectfileio_blockcompression_test projectfileio_project_test \
              projectfileio_dbaccessor_test \
              foundation_voxels_projectregionreader_test foundation_voxels_tiffreader_test \
              projectfileio_conversiondriver_test \
              toolchain_components_meshcorrectortool_meshcorrectortoollogic_test \
              multiplayer_multiplayerserver_test multiplayer_multiplayersession_test
empty :=
space := $(empty) $(empty)
TSAN_REGEX = ^($(subst $(space),|,$(strip $(TSAN_TESTS))))$$
tsan: deps
	@cmake -S . -B $(TSAN_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DLUMETRA_SANITIZE=OFF \
		-DLUMETRA_TSAN=ON >/dev/null
	@programs=$$(cd $(TSAN_DIR) && ctest -N -V -R '$(TSAN_REGEX)' | \
		sed -n -e 's|.*Test command: \([^ ]*\).*|\1|p' -e 's|^Could not find executable \(.*\)$$|\1|p' | \
		xargs -r -n1 basename | grep -vx cmake | sort -u); \
	test -n "$$programs" || { echo "no test named $(TSAN_TESTS)"; exit 1; }; \
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $$programs
	@cd $(TSAN_DIR) && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j $(JOBS) \
		--timeout 900 -R '$(TSAN_REGEX)'

# Converts INPUT (an image file or folder; without it a generated sample volume) into a project
# below $(REL_DIR)/projects, prints its summary, and writes a picture of its volume (drawn by
# the application; under a private virtual X server when there is no display). ARGS: further
# options of "lumetra-cli run" (make run INPUT=stack.tif ARGS="--overwrite --no-picture"). The
# generated sample is no one's data: without INPUT (and without a --name of the user's) it is
# made again over the last one. The build is configured once; afterwards CMake's own check
# configures it again when a CMake file changed.
INPUT ?=
ARGS ?=
RUN_INPUT = $(if $(INPUT),"$(INPUT)",$(if $(findstring --name,$(ARGS)),,--overwrite))
$(REL_DIR)/build.ninja: | $(DEPS_STAMP)
	@cmake -S . -B $(REL_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DLUMETRA_SANITIZE=OFF >/dev/null

run: $(DEPS_STAMP) $(REL_DIR)/build.ninja
	@cmake --build $(REL_DIR) -j $(JOBS) --target lumetra-cli lumetra-resources
	@$(REL_DIR)/tools/lumetra-cli run $(RUN_INPUT) --output $(REL_DIR)/projects $(ARGS)

# Builds the Python module (_lumetra and its shadow module lumetra.py) into $(REL_DIR)/python.
python: configure-release
	@cmake --build $(REL_DIR) -j $(JOBS) --target _lumetra
	@echo "PYTHONPATH=$(abspath $(REL_DIR))/python /usr/bin/python3 -c 'import lumetra'"

bench: export LUMETRA_BENCH_TIFF ?= $(abspath $(REL_DIR))/bench-data/blobs-512x512x512-u16.tif
bench: export LUMETRA_BENCH_TIFF_LARGE ?= $(abspath $(REL_DIR))/bench-data/blobs-2048x2048x512-u16.tif
bench: export LUMETRA_CLI ?= $(abspath $(REL_DIR))/tools/lumetra-cli
bench: export LUMETRA_BENCH_DICOM ?= $(abspath $(REL_DIR))/bench-data/dicom-512x512x300-u16
bench: export LUMETRA_BENCH_DICOM_J2K ?= $(abspath $(REL_DIR))/bench-data/dicom-512x512x300-u16-j2k
bench: export LUMETRA_BENCH_DICOM_JPEG ?= $(abspath $(REL_DIR))/bench-data/dicom-512x512x300-u16-jpeg
bench: export LUMETRA_BENCH_LIF_ZFIRST ?= $(abspath $(REL_DIR))/bench-data/lif-512x512x200-u16-zfirst.lif
bench: export LUMETRA_BENCH_LIF_RGB ?= $(abspath $(REL_DIR))/bench-data/lif-1024x1024x32-rgb8.lif
bench: export LUMETRA_BENCH_BIN ?= $(abspath $(REL_DIR))/bench/lumetra-bench
bench: export LUMETRA_MESH_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-mesh-job
bench: export LUMETRA_MESHSTORE_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-meshstore-job
bench: export LUMETRA_DRAW_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-draw-job
bench: export LUMETRA_DELTA_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-delta-job
bench: export LUMETRA_REGION_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-region-job
bench: export LUMETRA_COUNT_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-count-job
bench: export LUMETRA_VIDEO_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-video-job
bench: export LUMETRA_TRACE_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-trace-job
bench: export LUMETRA_TRACE_FRAMES_JOB ?= $(abspath $(REL_DIR))/bench/lumetra-trace-frames-job
bench: export LUMETRA_BUILD_DIR ?= $(abspath $(REL_DIR))
bench: export LUMETRA_PYTHON_DIR ?= $(abspath $(REL_DIR))/python
# The octree benchmark needs a GL context: without a display the benchmarks run under Xvfb.
bench: configure-release
	@cmake --build $(REL_DIR) -j $(JOBS) --target lumetra-bench lumetra-cli lumetra-mesh-job _lumetra lumetra-draw-job lumetra-delta-job \
		lumetra-region-job lumetra-count-job lumetra-video-job lumetra-trace-job lumetra-trace-frames-job lumetra-generated-resources lumetra-authored-resources lumetra-resources
	@cmake --build $(REL_DIR) -j $(JOBS) --target lumetra-meshstore-job
	@/usr/bin/python3 bench/make_bench_tiff.py
	@/usr/bin/python3 bench/make_bench_dicom.py
	@/usr/bin/python3 bench/make_bench_lif.py
	@$(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1280x1024x24") $(REL_DIR)/bench/lumetra-bench
	@for script in bench/*.py; do $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1280x1024x24") /usr/bin/python3 $$script; done

# Builds the fuzz harnesses with clang, libFuzzer, AddressSanitizer and UBSan in $(FUZZ_DIR)
# and runs each for FUZZ_SECONDS, FUZZ_JOBS at a time (FUZZ_TARGETS: some of them, by name).
# Warnings that clang gives and g++ does not do not stop this build; the test build (g++) keeps
# every warning an error.
FUZZ_DIR     ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 4
FUZZ_TARGETS ?=
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
		-DCMAKE_CXX_COMPILER=clang++-14 -DLUMETRA_FUZZ=ON -DLUMETRA_WERROR=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target lumetra_fuzz
	@fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf build
