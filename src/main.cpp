// Kelvarine: a console test client of the remote service QuorvelCorba.
// main owns the ORB and is the one place that handles CORBA exceptions: each
// is reported on standard error and makes the exit status 1. Once started,
// the ORB is destroyed whatever the run's outcome.
#include <iostream>

#include <OB/CORBA.h>

#include "Console.h"

int main(int argc, char* argv[]) {
  // With no standard streams to stand on, nothing could be reported.
  if (!openStandardDescriptors()) return 1;

  int status = 0;
  CORBA::ORB_var orb;

  try {
    // The ORB takes its own options out of argc and argv.
    orb = CORBA::ORB_init(argc, argv);
    status = runConsole(orb, argc, argv);
  } catch (const CORBA::Exception& ex) {
    std::cerr << ex << std::endl;
    status = 1;
  }

  if (!CORBA::is_nil(orb)) {
    try {
      orb->destroy();
    } catch (const CORBA::Exception& ex) {
      std::cerr << ex << std::endl;
      status = 1;
    }
  }

  return status;
}
