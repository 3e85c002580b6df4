# The crash test's backtraces name its crashing functions: they must be in the dynamic symbol
# table (-rdynamic).
set_target_properties(crashdump_crashdump_test PROPERTIES ENABLE_EXPORTS ON)
