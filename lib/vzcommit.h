// VZ_COMMIT_GROUP: commits several paged files as one, so that after any
// crash all of them are at the same commit (a VBAXE's two files, a
// generated class's record file and its indexes, or any files a program
// keeps consistent). The files stay the caller's; the group only holds
// pointers to them, which must stay open from add to commit.
//
// A commit writes every member's changes and syncs its data (each
// member's journal keeps the old bytes and gets the group's start mark),
// syncs a group journal naming the members' journals next to the first
// member (".name.vzg"), gives every member's journal the final mark, and
// deletes the group journal: that deletion is the commit point of all
// members (vzjournal.h, invariant 5). A member reopened after a crash
// during the commit, before that point, rolls every member of the group
// back; after it, none.
//
// A member whose journal is switched off is written with the others but
// is not part of the atomic commit.
#ifndef VZCOMMIT_H
#define VZCOMMIT_H

#include <vector>

#include "vzpage.h"

class VZ_COMMIT_GROUP {
 public:
  VZ_COMMIT_GROUP() {}
  VZ_COMMIT_GROUP(const VZ_COMMIT_GROUP&) = delete;
  VZ_COMMIT_GROUP& operator=(const VZ_COMMIT_GROUP&) = delete;

  // Adds an open, writable member (adding one twice changes nothing).
  // 1; 0 with 9597 (not shown) in the file when it is closed or read-only.
  int add(PAGE& file);

  // Commits every member as one. 1 committed (also with nothing to
  // commit); 0 nothing committed: the member at fault shows its error
  // (9596 a member failed before, 9592 a write or sync failed, 9595 a
  // symbolic link at a journal's name) and every member is then failed
  // (refuses writes until reopened, which rolls all of them back).
  int commit();

 private:
  void fail_all();
  // The commit of the members in log mode that changed: one sync round.
  // 0 on success; -1 with the error shown.
  int commit_logs(const std::vector<PAGE*>& logged);

  std::vector<PAGE*> members_;  // not owned, in the order added
};

#endif
