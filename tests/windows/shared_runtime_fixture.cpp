// Linked the compiler's default way, with its libstdc++ and libgcc DLLs:
// the program the DLL check must refuse (tests/windows/CMakeLists.txt).
#include <iostream>
#include <thread>

int main()
{
    std::thread worker([] { std::cout << "linked against the compiler's DLLs\n"; });
    worker.join();
}
