# The crash test's backtraces name its crashing functions: they must be in the dynamic symbol
# table (-rdynamic).
set_target_properties(crashdump_tests PROPERTIES ENABLE_EXPORTS ON)
