// The console of Kelvarine: loads the service's reference from the file
// QuorvelCorba.ref in the working directory, narrows it to QuorvelCorba and
// drives the service from single-key commands typed on standard input.
#ifndef KELVARINE_CONSOLE_H
#define KELVARINE_CONSOLE_H

#include <OB/CORBA.h>

// Opens /dev/null on each of descriptors 0, 1 and 2 that the program was
// started without, so that no file or socket the program opens later takes
// the place of a standard stream. False when one cannot be opened.
bool openStandardDescriptors();

// Runs the command loop until 'x', the end of input or a failed read, and
// returns 0. Returns 1, after a line on standard error headed by argv[0],
// when the reference file holds the nil reference or a reference to an
// object that is not a QuorvelCorba. orb is lent; argc is not used. Handles
// no exception: every CORBA::Exception of loading, narrowing or a remote
// call passes to the caller.
int runConsole(CORBA::ORB_ptr orb, int argc, char** argv);

// The beep time after one step of '+' or '-': beepTime + step, held at the
// limits of CORBA::Long instead of overflowing.
CORBA::Long stepBeepTime(CORBA::Long beepTime, CORBA::Long step);

#endif  // KELVARINE_CONSOLE_H
