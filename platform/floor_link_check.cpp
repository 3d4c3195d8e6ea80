// The program of a floor's link check (CMakeLists.txt): it calls nothing; what matters is that
// every object of the floor links against the floors below it alone.
int main() { return 0; }
