/*
 * The entry point passes the arguments after the program name to Run, together with this machine's
 * names, today's date from the system clock, and the standard streams.
 */
#include <iostream>
#include <string>
#include <vector>

#include "feedback/core/sender_clock.h"
#include "tools/reportview/report_view.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  brivo::feedback::SystemSenderClock clock;
  return brivo::reportview::Run(args, brivo::reportview::RunningMachine(),
                                brivo::feedback::IsoDate(clock.Today()), std::cout, std::cerr);
}
