// VZ_COMMIT_GROUP: the steps of a group commit over the members' journals.
#include "vzcommit.h"

#include <string>

#include "vzerr.h"
#include "vzfname.h"
#include "vzjournal.h"
#include "vzjournal_file.h"
#include "vzos.h"
#include "vzwal.h"

// Held by value in public classes, hence in vz_detail.
using vz_detail::JOURNAL;
using vz_detail::VZ_RESULT;

int VZ_COMMIT_GROUP::add(PAGE& file) {
  if (!file.is_open() || file.read_only()) {
    file.set_error(vzerr::kPageGroupMember);
    return 0;
  }
  for (PAGE* m : members_)
    if (m == &file) return 1;
  members_.push_back(&file);
  return 1;
}

int VZ_COMMIT_GROUP::commit_logs(const std::vector<PAGE*>& logged) {
  if (logged.size() == 1) {
    if (logged[0]->wal_->commit() == 0) return 0;
    logged[0]->report_error(vzerr::kPageCommit);
    return -1;
  }
  // Invariant 7 of vzwal.h: every member's commit frame names the group,
  // and their logs are synced at once (vzos::sync_all: one thread each).
  std::vector<std::string> names;
  for (PAGE* m : logged) names.push_back(m->wal_->data_path());
  const uint64_t id = group_journal::new_id();
  for (PAGE* m : logged) {
    if (m->wal_->prepare(id, names) != 0) {
      m->report_error(vzerr::kPageCommit);
      return -1;
    }
  }
  std::vector<FILE*> logs;
  for (PAGE* m : logged) logs.push_back(m->wal_->log_stream());
  if (vzos::sync_all(logs) != 0) {
    logged[0]->report_error(vzerr::kPageCommit);
    return -1;
  }
  for (PAGE* m : logged) m->wal_->committed();
  return 0;
}

void VZ_COMMIT_GROUP::fail_all() {
  for (PAGE* m : members_)
    if (m->is_open() && (m->journal_.attached() || m->wal_)) m->enter_failed();
}

int VZ_COMMIT_GROUP::commit() {
  for (PAGE* m : members_) {
    if (!m->is_open()) {
      m->set_error(vzerr::kPageGroupMember);
      return 0;
    }
    if (m->journal_.failed()) {
      m->report_error(vzerr::kPageFailed);
      fail_all();
      return 0;
    }
  }
  // Every member's changes reach its file (their old bytes in its
  // journal) or its log.
  std::vector<PAGE*> journaled, logged;
  bool changed = false;
  for (PAGE* m : members_) {
    if (m->prepare_commit() == 0) {
      fail_all();
      return 0;
    }
    if (m->wal_) {
      if (m->wal_->dirty()) logged.push_back(m);
      continue;
    }
    if (!m->journal_.attached()) continue;
    journaled.push_back(m);
    if (m->journal_.begun()) changed = true;
  }
  auto committed = [this]() {
    for (PAGE* m : members_) m->note_commit();
    return 1;
  };
  if (!logged.empty() && commit_logs(logged) != 0) {
    fail_all();
    return 0;
  }
  if (!changed) return committed();
  // One journaled file commits on its own.
  if (journaled.size() == 1) {
    if (journaled[0]->journal_.commit() != VZ_RESULT::kOk) {
      journaled[0]->report_error(vzerr::kPageCommit);
      fail_all();
      return 0;
    }
    return committed();
  }
  // Every member carries the group's marks, also one that changed nothing,
  // so that recovery given any member finds the group.
  std::vector<group_journal::MEMBER> list;
  for (PAGE* m : journaled)
    list.push_back({vzos::real_path(native_path(m->file_name()).c_str()), m->journal_.name()});
  const std::string group = JOURNAL::group_name_of(list[0].data.c_str());
  const uint64_t id = group_journal::new_id();
  for (PAGE* m : journaled) {
    if (group.empty() || m->journal_.ensure_begun() != VZ_RESULT::kOk ||
        m->journal_.sync_data() != VZ_RESULT::kOk ||
        m->journal_.mark_group(group, id, false) != VZ_RESULT::kOk) {
      m->report_error(vzerr::kPageCommit);
      fail_all();
      return 0;
    }
  }
  const VZ_RESULT written = group_journal::write(group, id, list);
  if (written != VZ_RESULT::kOk) {
    journaled[0]->refuse_journal(journal_file::page_error(written, vzerr::kPageCommit), group);
    fail_all();
    return 0;
  }
  for (PAGE* m : journaled) {
    if (m->journal_.mark_group(group, id, true) != VZ_RESULT::kOk) {
      m->report_error(vzerr::kPageCommit);
      fail_all();
      return 0;
    }
  }
  // The commit point of every member.
  if (vzos::remove(group.c_str()) != 0 || vzos::sync_dir_of(group.c_str()) != 0) {
    journaled[0]->report_error(vzerr::kPageCommit);
    fail_all();
    return 0;
  }
  // A marked journal left behind now belongs to a committed group: harmless.
  for (PAGE* m : journaled) static_cast<void>(m->journal_.commit(true, false));
  return committed();
}
