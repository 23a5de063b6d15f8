#include <cstdio>

int main() {
    std::puts("Pellory");
    return 0;
}
