// The native function both sides of the extension-call benchmark call.
extern "C" double add4(double a, double b, double c, double d) { return a + b + c + d; }
