// An ORB for a test, made from command-line options as a program would.
#ifndef TEST_TESTORB_H
#define TEST_TESTORB_H

#include <memory>
#include <string>
#include <vector>

#include "OB/Except.h"
#include "OB/IOR.h"
#include "OB/Object.h"
#include "OB/ORB.h"

namespace test {

// CORBA::ORB_init with "test" and these options as the command line.
inline CORBA::ORB_ptr makeORB(std::vector<std::string> options) {
  std::vector<std::string> args = {"test"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  return CORBA::ORB_init(argc, argv.data());
}

// A generic reference, on orb, to an object at 127.0.0.1:port that the test
// never contacts.
inline CORBA::Object_ptr uncontactedObject(CORBA::ORB_ptr orb, const char* typeId,
                                           CORBA::UShort port = 9) {
  OB::IOR ior;
  ior.typeId = typeId;
  OB::IIOPProfile profile;
  profile.address.host = "127.0.0.1";
  profile.address.port = port;
  profile.objectKey = {'k'};
  ior.profiles.push_back(OB::encodeIIOPProfile(profile));
  return OB::makeObject(orb->_OB_instance(), std::make_shared<const OB::IOR>(ior));
}

// Runs f and returns a copy of the system exception it ends with; null when
// it returns normally. Any other exception passes through.
template <class F>
std::unique_ptr<CORBA::SystemException> raisedBy(F f) {
  try {
    f();
  } catch (const CORBA::SystemException& ex) {
    return std::unique_ptr<CORBA::SystemException>(ex._OB_clone());
  }
  return nullptr;
}

}  // namespace test

#endif
