// Entry point of CorvaneInstaller.exe.
#include <windows.h>

int main(int argc, char** argv) {
  return 0;
}
