// Links against nothing that defines pipewren_test_provided_value; loading
// it with immediate binding fails unless a global library provides it.
extern "C" int pipewren_test_provided_value();

extern "C" __attribute__((visibility("default"))) int pipewren_test_consumed_value() {
  return pipewren_test_provided_value() + 1;
}
