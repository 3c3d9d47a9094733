// main.cpp: orvalen-query's entry point.
#include <cstdio>

int main() {
    std::fputs("orvalen-query: no commands yet\n", stderr);
    return 1;
}
