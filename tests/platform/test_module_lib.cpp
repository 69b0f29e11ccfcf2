// A tiny shared object for the module loader tests.
extern "C" __attribute__((visibility("default"))) int tessera_test_answer() { return 42; }
