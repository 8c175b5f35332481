// Test helper process: starts the process's installer logger on "<NAME>.log" for appending,
// prints "ready", waits for a line on its standard input, logs COUNT lines
// "<TAG> n<i> <padding>" and stops the logger. Several of them share one log file.
// Usage: log_writer NAME TAG COUNT
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "common/logger.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string tag = argv[2];
  const int count = std::atoi(argv[3]);
  Logger::Instance().Start(argv[1], std::ios::app);
  std::cout << "ready" << std::endl;
  std::string go;
  std::getline(std::cin, go);
  const std::string padding(80, 'x');
  for (int i = 0; i < count; ++i) LOG("{} n{} {}", tag, i, padding);
  Logger::Instance().Stop();
  return 0;
}
