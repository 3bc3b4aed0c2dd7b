// The master's calls of the layer, which only a master makes: spawning the
// worker group, sending the task ids, the job queue and the stop notices,
// and the error status for batch systems. They live in the master's library
// (communicate::master), which worker programs do not link; this header
// includes the shared part of the layer (communicate.h), so a master
// includes this one alone. The records they write and how they fail are
// those of communicate.h's conventions.
#pragma once

#include <cstdint>
#include <optional>

#include "communicate/communicate.h"

namespace communicate {

// With PLASMA_ERROR_STATUS=1 in the master's environment, every such ending
// of the master (also x_sp_c's after a failed spawn) exits with status
// error_exit_status instead, and repeats its record on standard error as one
// line after "plasma error: ", so that a batch system sees the job fail.
// x_sp_c, x_cque_c and subfort read it, with every PLASMA_* setting, before
// anything of theirs can end so; a master of one's own that may end earlier
// calls use_error_status first.
constexpr std::int32_t error_exit_status = 3;
// Reads the PLASMA_* settings once (as x_sp_c does; part of the master's
// library, communicate::master): PLASMA_ERROR_STATUS=1 turns it on, unset,
// empty or 0 leaves the endings as they are; any other value, or any other
// setting that is refused, ends the program with its one line on standard
// error (such as "PLASMA_ERROR_STATUS=<value>: not one of 0, 1") and exit
// status 1.
void use_error_status();

// The generation a master is about to hand to x_cque_c: g of n, g counted
// from 0 (as subfort's report counts gen=), for the progress display
// (PLASMA_PROGRESS). A master that does not say so gets "generation g",
// counted the same way.
void announce_generation(const std::int32_t& g, const std::int32_t& n);

// ---- Spawning ---------------------------------------------------------------
// Rotates array(1..ncomp) left by ishft places. A negative ishft writes
// "ERROR: x_sp_c ishft < 0" and ends the program; ncomp outside 1..256
// leaves the list alone.
void cmpshft(host_list& array, const std::int32_t& ishft, const std::int32_t& ncomp);
// Spawns nproc tasks of exec, one per host in turn from this host, rotated by
// strt first and by shft after every spawn, and registers them as the group
// exec (member k = spawn k+1); the hosts go to unit 1. If any spawn fails,
// kills the started tasks, leaves PVM and ends the program; nproc outside
// 0..257 or a failed host query ends it before any spawn.
void x_sp_c(const name30& exec, const std::int32_t& nproc, const std::int32_t& strt,
            const std::int32_t& shft);

// ---- Task-id distribution ---------------------------------------------------
// Sends the task-id list of group whosinfo to every member of group where
// (tag msgtype). With both indices: the id of member itm_info of whosinfo to
// member itm_where of where alone. One index without the other, or an index
// outside its group, ends the program.
void x_stids(const std::int32_t& msgtype, const name30& whosinfo, const name30& where);
void x_stids(const std::int32_t& msgtype, const name30& whosinfo, const name30& where,
             std::optional<std::int32_t> itm_info, std::optional<std::int32_t> itm_where);

// ---- Job queue and stop notices ---------------------------------------------
// Master: spreads jobs 1..ipsz (job j = r8_frm_p((j-1)*snd_c+1 ..)) over the
// group exec, the next job to whichever member answered, and stores job j's
// result at r8_frm_c((j-1)*rcv_c+1 ..); rcv_c is the count of the last result.
// A job a lost member held goes to another member (docs/worker-deaths.md);
// with PLASMA_JOB_TIMEOUT, so does the job of a member killed for holding it
// too long; with PLASMA_JOURNAL, results are written down and known jobs
// answered from the journal (docs/journal.md).
// Ends the program, with a record on standard output, on an empty group, more
// than 100 jobs or members, slices past the buffers, or a result that matches
// no outstanding job (TRAP1, TRAP2).
void x_cque_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& ipsz);
// Master: sends the stop notice to every member of exec in member order and
// after each writes "Kill notice from proc =", k, " has been sent!" to
// standard output.
void x_skflg_c(const std::int32_t& msgtype, const name30& exec);

}  // namespace communicate
