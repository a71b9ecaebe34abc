// A library whose symbol another library (global_consumer.cc) needs but does
// not link: it resolves only when this one was loaded with global symbols.
extern "C" __attribute__((visibility("default"))) int pipewren_test_provided_value() {
  return 4096;
}
