// Puts a copy of the fake's services table behind the services pointer, so a
// test can change one slot: a foundation that fails in a way the fake does
// not, or a slot that records the PeiServices value it is given. The fake's
// own table is back in force when the override goes out of scope.
#pragma once

#include "fake_pei/fake_pei.h"

class TableOverride {
 public:
  explicit TableOverride(const fake_pei::FakePei& Pei)
      : Pointer_(Pei.Services()), Saved_(*Pointer_), Table(*Saved_) {
    *Pointer_ = &Table;
  }
  ~TableOverride() { *Pointer_ = Saved_; }
  TableOverride(const TableOverride&) = delete;
  TableOverride& operator=(const TableOverride&) = delete;

 private:
  PEI_SERVICES_POINTER Pointer_;
  const EFI_PEI_SERVICES* Saved_;

 public:
  EFI_PEI_SERVICES Table;
};
