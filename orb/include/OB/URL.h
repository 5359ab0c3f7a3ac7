// Object URLs, the string forms that CORBA::ORB::string_to_object accepts:
// "IOR:" (stringified IOR), "corbaloc:" and "corbaname:" (CORBA
// Interoperable Naming Service), "file:" (an absolute path) and "relfile:"
// (a path relative to the working directory). A file's first
// whitespace-delimited word is itself a URL, resolved in turn.
//
// corbaloc: each IIOP address becomes an IIOP profile of its own, with the
// address's version (default 1.0) and the URL's object key, in the order of
// the list; the IOR's type id is empty. "rir:" names an initial reference
// (key "NameService" when empty) that the ORB's properties give as a URL:
// ooc.orb.init_ref.<key>, else ooc.orb.service.<key>, else the URL
// ooc.orb.default_init_ref with "/<key>" appended, the key %-escaped where
// it holds bytes other than letters, digits and ";/:?@&=+$,-_.!~*'()".
// Only a corbaloc or corbaname URL serves as that default: appended to it,
// the key becomes the object key, or a last name component after '#' (the
// whole name, without the '/', where the name after '#' is empty).
//
// Every failure is CORBA::BAD_PARAM with COMPLETED_NO: "URL: no scheme
// found" and "URL: unrecognized scheme" (minor 0x4F4D0007), "URL: bad file
// name", "URL: invalid length" and "URL: invalid" (0x4F4D0009), and
// malformed corbaloc addresses (0x4F4D0008). A file is read no further than
// its first MiB, and nesting through files and initial references is
// bounded.
#ifndef OB_URL_H
#define OB_URL_H

#include <functional>
#include <string>

#include "OB/IOR.h"

namespace OB {

class ORBInstance;

// The IOR that url denotes, never null; it isNil() for the nil reference.
// orb may be null, except that "rir:" addresses then raise BAD_PARAM.
IORRef resolveURL(ORBInstance* orb, const std::string& url);

// True for the URLs that ooc.orb.default_init_ref may hold: "corbaloc:" and
// "corbaname:", in any case, without a trailing '/' (the ORB appends "/id").
bool isDefaultInitRefForm(const std::string& url);

// Resolves a name relative to a naming context: namingContext is the IOR
// of the context that a "corbaname:" URL addresses (its object key
// "NameService" unless the URL gives one), stringName the URL's name after
// '#' with its %-escapes undone (possibly empty).
typedef std::function<IORRef(ORBInstance* orb, const IORRef& namingContext,
                             const std::string& stringName)>
    CorbanameResolver;

// Installs the resolver of "corbaname:" URLs; an empty function removes it.
// Without one, a well-formed "corbaname:" URL raises CORBA::NO_IMPLEMENT.
void setCorbanameResolver(CorbanameResolver resolver);

}  // namespace OB

#endif
