// Reference counting: the owning holder's count rules, and the report of a
// non-compliant application for the three breaches, each of which aborts.
#include <gtest/gtest.h>

#include "OB/RefCount.h"

namespace {

class Counted : public OB::SimpleRefCount {
 public:
  explicit Counted(int* deleted = nullptr) : deleted_(deleted) {}
  ~Counted() override {
    if (deleted_ != nullptr) ++*deleted_;
  }
  int value() const { return 42; }

 private:
  int* deleted_;
};

typedef OB::ObjVar<Counted> Counted_var;

TEST(RefCountTest, NewObjectHasCountOne) {
  int deleted = 0;
  Counted* p = new Counted(&deleted);
  EXPECT_EQ(p->_OB_getRef(), 1);
  p->_OB_decRef();
  EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, VarTakesOverTheCountItIsGiven) {
  int deleted = 0;
  {
    Counted_var v = new Counted(&deleted);
    EXPECT_EQ(v->_OB_getRef(), 1);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, CopiesTakeCountsOfTheirOwn) {
  int deleted = 0;
  Counted* p = new Counted(&deleted);
  {
    Counted_var a = p;
    {
      Counted_var b = a;
      EXPECT_EQ(p->_OB_getRef(), 2);
      Counted_var c;
      c = b;
      EXPECT_EQ(p->_OB_getRef(), 3);
      c = c;  // self-assignment keeps the count
      EXPECT_EQ(p->_OB_getRef(), 3);
    }
    EXPECT_EQ(p->_OB_getRef(), 1);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(RefCountTest, ReassignmentReleasesTheOldObject) {
  int deletedA = 0, deletedB = 0;
  Counted_var v = new Counted(&deletedA);
  v = new Counted(&deletedB);
  EXPECT_EQ(deletedA, 1);
  EXPECT_EQ(deletedB, 0);
  v = static_cast<Counted*>(nullptr);
  EXPECT_EQ(deletedB, 1);
  EXPECT_EQ(static_cast<Counted*>(v), nullptr);
}

TEST(RefCountTest, MoveRetnAndOut) {
  int deleted = 0;
  Counted_var a = new Counted(&deleted);
  Counted_var b = std::move(a);
  EXPECT_EQ(a.in(), nullptr);
  EXPECT_EQ(b->_OB_getRef(), 1);

  Counted* p = b._retn();
  EXPECT_EQ(b.in(), nullptr);
  EXPECT_EQ(p->_OB_getRef(), 1);
  EXPECT_EQ(deleted, 0);

  Counted_var c = p;
  Counted*& slot = c.out();  // releases what c held
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(slot, nullptr);
}

TEST(RefCountTest, NilIsAcceptedEverywhere) {
  Counted* nil = nullptr;
  OB::incRef(nil);
  OB::decRef(nil);
  Counted_var v;
  Counted_var copy = v;
  EXPECT_EQ(copy.in(), nil);
}

// The report: reason, failed expression and place, each on its own line.
const char kNilAccess[] =
    "non-compliant application detected:\n"
    "operator->\\(\\) was used on null pointer or nil object reference\n"
    "assertion failed: ptr_ != 0\n"
    "file .*RefCount\\.h, line [0-9]+\n";
const char kReleaseAtZero[] =
    "non-compliant application detected:\n"
    "object was already deleted \\(object reference count was already zero\\)\n"
    "assertion failed: ref_ > 0\n"
    "file .*RefCount\\.h, line [0-9]+\n";
const char kDeletedWithCount[] =
    "non-compliant application detected:\n"
    "object was deleted without an object reference count of zero\n"
    "assertion failed: ref_ == 0\n"
    "file .*RefCount\\.h, line [0-9]+\n";

// Releases itself once more while being deleted, when its count is 0.
class ReleasesItselfOnDeletion : public OB::SimpleRefCount {
 public:
  ~ReleasesItselfOnDeletion() override { _OB_decRef(); }
};

class RefCountDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RefCountDeathTest, MemberAccessOnNilVar) {
  Counted_var v;
  EXPECT_DEATH(static_cast<void>(v->value()), kNilAccess);
}

TEST_F(RefCountDeathTest, ReleaseAtCountZero) {
  EXPECT_DEATH((new ReleasesItselfOnDeletion)->_OB_decRef(), kReleaseAtZero);
}

TEST_F(RefCountDeathTest, DestructionWithACountLeft) {
  EXPECT_DEATH({ Counted onStack; }, kDeletedWithCount);
  EXPECT_DEATH(delete new Counted, kDeletedWithCount);
}

}  // namespace
