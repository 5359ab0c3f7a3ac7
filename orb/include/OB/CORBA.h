// Everything a client program and its stubs need of the ORB.
#ifndef OB_CORBA_H
#define OB_CORBA_H

#include "OB/Any.h"
#include "OB/Basic.h"
#include "OB/CDR.h"
#include "OB/Except.h"
#include "OB/Object.h"
#include "OB/ORB.h"
#include "OB/RefCount.h"
#include "OB/StubImpl.h"
#include "OB/TypeCode.h"

#endif
