// The job queue's transport over PVM (queue_pvm.h): the job message, the
// receive of a result or a member's exit notice (watch.cpp), kills and
// signals.
#include "queue_pvm.h"

#include <pvm3.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "layer_state.h"
#include "lifecycle.h"

namespace communicate::detail {

namespace {

// The transport whose generation is being served, for the watch's callback
// (a plain function). One generation runs at a time in a process.
pvm_transport* serving = nullptr;

}  // namespace

void pvm_transport::ended(std::int32_t ip, std::int32_t k, std::int32_t tid) {
  if (serving != nullptr && ip == serving->ip_ && serving->sink_ != nullptr) {
    serving->sink_->member_ended(k, tid);
  } else {
    ended_elsewhere(ip, k, tid);
  }
}

void pvm_transport::ended_elsewhere(std::int32_t ip, std::int32_t k, std::int32_t tid) {
  (void)ip;
  // A member of a group that no generation serves now holds no job.
  if (serving != nullptr && serving->death_line_ != nullptr) serving->death_line_(k, tid, 0);
}

void pvm_transport::begin(std::span<const std::int32_t> tids, ended_sink& sink) {
  other_calls_ = true;
  tids_ = tids;
  serving = this;
  // A new watch reports the ends of an entry's earlier list, if any, as
  // ends elsewhere: nothing of this generation is served yet.
  watch_members(ip_, ended);
  sink_ = &sink;
  for (std::int32_t tid = queued_exit(); tid != 0; tid = queued_exit()) note_exit(tid, ended);
  // Members lost since the last generation are spawned again here, once
  // the group's watch is in place and every end that came is noted, before
  // the queue counts who is alive and hands out its first jobs.
  replace_lost_members(ip_, care_.replace_lost, care_.write_records);
  keep_master_watch(care_.keep_watcher);
  // Results are told apart by their sender: who holds which slot now.
  if (members_only_) {
    sender_.clear();
    sender_.reserve(tids_.size());
    for (std::size_t k = 0; k < tids_.size(); ++k) sender_.emplace(tids_[k], std::int32_t(k));
  }
}

void pvm_transport::end() {
  sink_ = nullptr;
  if (serving == this) serving = nullptr;
}

bool pvm_transport::dead(std::int32_t member) const { return member_dead(ip_, member); }

std::int32_t pvm_transport::replace_lost() {
  if (!care_.replace_lost) return 0;
  other_calls_ = true;
  std::vector<std::pair<std::int32_t, std::int32_t>> lost;   // member, its old task id
  for (std::size_t k = 0; k < tids_.size(); ++k)
    if (member_dead(ip_, std::int32_t(k))) lost.emplace_back(std::int32_t(k), tids_[k]);
  if (lost.empty()) return 0;
  replace_lost_members(ip_, true, care_.write_records);
  std::int32_t back = 0;
  for (const auto& [k, old] : lost) {
    if (member_dead(ip_, k)) continue;
    ++back;
    // A late answer of the task that held the slot is no member's now.
    if (members_only_) {
      sender_.erase(old);
      sender_.emplace(tids_[std::size_t(k)], k);
    }
  }
  return back;
}

void pvm_transport::send_job(std::int32_t tid, std::span<const double> params) {
  other_calls_ = true;
  static std::int32_t istat = 1;
  std::int32_t count = std::int32_t(params.size());
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&istat, 1, 1);
  info = pvm_pkint(&count, 1, 1);
  info = pvm_pkdouble(const_cast<double*>(params.data()), count, 1);
  info = pvm_send(tid, msgtype_);
}

queue_transport::arrival pvm_transport::receive(std::optional<std::chrono::microseconds> limit) {
  other_calls_ = false;
  for (;;) {
    std::int32_t exited = 0;
    const std::int32_t bufid = limit ? receive_or_exit_within(msgtype_, exited, *limit)
                                     : receive_or_exit(msgtype_, exited);
    info = bufid;
    if (bufid == 0 && limit) return {arrival::kind::nothing};
    if (bufid < 0) return {arrival::kind::failed, 0, bufid};
    if (exited != 0) {
      note_exit(exited, ended);
      return {arrival::kind::exit_notice};
    }
    if (members_only_) {
      int bytes = 0, tag = 0, src = 0;
      info = pvm_bufinfo(bufid, &bytes, &tag, &src);
      const auto member = sender_.find(src);
      if (member == sender_.end()) {
        // Not from a member: dropped. With a limit the queue asks again.
        info = pvm_freebuf(bufid);
        if (limit) return {arrival::kind::nothing};
        continue;
      }
      info = pvm_upkint(&who, 1, 1);
      // Past 257 members a worker's index is its place in its block of the
      // list; the sender says which member it is.
      if (tids_.size() > std::size_t(max_members))
        return {arrival::kind::result, who == member->second % max_members ? member->second : -1};
      return {arrival::kind::result, who};
    }
    info = pvm_upkint(&who, 1, 1);
    return {arrival::kind::result, who};
  }
}

std::int32_t pvm_transport::result_count() {
  info = pvm_upkint(count_into_, 1, 1);
  return *count_into_;
}

void pvm_transport::result_reals(std::span<double> into) {
  info = pvm_upkdouble(into.data(), std::int32_t(into.size()), 1);
}

void pvm_transport::kill(std::int32_t tid) {
  other_calls_ = true;
  // A task that has ended meanwhile cannot be killed; its notice comes anyway.
  const int autoerr = pvm_setopt(PvmAutoErr, 0);
  info = pvm_kill(tid);
  pvm_setopt(PvmAutoErr, autoerr);
}

void pvm_transport::signal(std::int32_t tid, int sig) {
  other_calls_ = true;
  const int autoerr = pvm_setopt(PvmAutoErr, 0);
  info = pvm_sendsig(tid, sig);
  pvm_setopt(PvmAutoErr, autoerr);
}

}  // namespace communicate::detail
