// A library in the place of the popup library that lacks PopWinNormal.
extern "C" __attribute__((visibility("default"))) int SomethingElse() { return 1; }
