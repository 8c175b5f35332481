// A library for the module tests to load by Windows path: one export, "answer".
extern "C" __attribute__((visibility("default"))) int answer() { return 42; }
