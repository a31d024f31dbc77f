// Shared library that the loader tests load by its full path; built beside the test program.
extern "C" int ruvo_sys_test_answer() { return 42; }
