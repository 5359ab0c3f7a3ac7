#include "QuorvelPeer.h"

#include <cstdio>
#include <sstream>

namespace interop {

QuorvelPeer::QuorvelPeer() : dir_("quorvel_interop") {}

std::string QuorvelPeer::binary() { return KELVARINE_BINARY_DIR "/tests/peer/quorvel_peer"; }

bool QuorvelPeer::start(const std::vector<std::string>& options) {
  stop();
  options_ = options;
  std::remove(refFile().c_str());
  std::vector<std::string> argv{binary(), "--ref", refFile(), "--log", dir_.file("calls.log")};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string output = dir_.file("output");
  std::remove(output.c_str());
  if (dir().empty() || !process_.start(argv, dir(), output) || !process_.waitForOutput("ready\n")) {
    lastError_ = "quorvel_peer did not get ready: " + process_.output();
    stop();
    return false;
  }
  return true;
}

bool QuorvelPeer::restart() { return start(options_); }

std::string QuorvelPeer::ref() const {
  std::istringstream in(readFile(refFile()));
  std::string word;
  in >> word;
  return word;
}

std::vector<std::string> QuorvelPeer::calls() const {
  std::istringstream in(readFile(dir_.file("calls.log")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace interop
