// The console's own texts, as the transcript tests expect them.
#ifndef TEST_DIALOGUE_H
#define TEST_DIALOGUE_H

#include <string>

namespace test {

const char kKelvarine[] = KELVARINE_BINARY_DIR "/Kelvarine";

const std::string P = "> ";
const std::string kHelp =
    "'x' for exit\n"
    "'b' for Beep or '+''-' to change beeptime\n"
    "'r' to restart session:\n"
    "\n"
    "'t' to set transaction risk value\n"
    "'d' to disable the transaction of a session\n"
    "'s' to set user's risk value\n"
    "'p' to upload policy data from server\n"
    "'u' to upload usertable from database server\n";
const std::string kAskSession = "Please INput The Session ID:\n";
const std::string kAskRestart = "Please Input the session ID,username,password and servicename:\n";
const std::string kAskUser = "Please input the user name and value\n";
const std::string kAskTransaction = "Please Input the transaction ID and Risk Value:\n";

}  // namespace test

#endif
