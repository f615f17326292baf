// Program entry of the Tolv_Brisa_Orvel_Q5 virtual platform.
#include <cstdio>

int main(int, char**) {
    std::printf("Tolv_Brisa_Orvel_Q5 version 11.3.30\n");
    return 0;
}
