// Replaces a process-wide table of function pointers for one scope: the table given
// is in force while the object lives, the one before it again afterwards.  Tests
// use it to stand in for one entry of a seam.
#pragma once

namespace qx {

template <class Table, Table &(*InForce)()> class ScopedTable {
  public:
    explicit ScopedTable(Table table) : saved_(InForce()) { InForce() = table; }
    ~ScopedTable() { InForce() = saved_; }
    ScopedTable(const ScopedTable &) = delete;
    ScopedTable &operator=(const ScopedTable &) = delete;

  private:
    Table saved_;
};

} // namespace qx
