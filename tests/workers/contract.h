/* The worker's side of the contract, written once for the test workers, in
 * plain C on libpvm only: the wire formats themselves, none of our layer's
 * code, so a fault of the layer cannot hide behind a worker that shares it.
 *   tag 1: count, task ids                 -> member index = own position
 *   tag 2: flag (0 = stop), count, reals   -> member index, 2, two reals
 * Each worker stays one C file of its own behaviour around these calls.
 *
 * A worker that must end when its master ends asks for the parent's exit
 * notice (contract_watch_parent) and passes its tag to the receives; without
 * one (gone_tag 0) a receive waits for the parent's message alone. */
#ifndef TEST_WORKERS_CONTRACT_H
#define TEST_WORKERS_CONTRACT_H

#include <pvm3.h>

#define CONTRACT_TAG_TIDS 1
#define CONTRACT_TAG_JOB 2
#define CONTRACT_MAX_MEMBERS 257
#define CONTRACT_MAX_REALS 10000
/* The tag of the parent's exit notice: apart from every tag the contract
 * and the tests use. */
#define CONTRACT_TAG_PARENT_GONE 0x7fff0101

static inline void contract_watch_parent(int parent) {
  pvm_notify(PvmTaskExit, CONTRACT_TAG_PARENT_GONE, 1, &parent);
}

/* Waits for the parent's message of this tag and makes it the active
 * buffer; 0 then, -1 when the parent has ended (its notice, when gone_tag
 * is given) or PVM fails. Other messages that come meanwhile are dropped:
 * a worker of the contract expects none. */
static inline int contract_recv(int parent, int tag, int gone_tag) {
  for (;;) {
    int bytes = 0, got = 0, src = 0;
    const int buf = gone_tag ? pvm_recv(-1, -1) : pvm_recv(parent, tag);
    if (buf < 0) return -1;
    pvm_bufinfo(buf, &bytes, &got, &src);
    if (gone_tag && got == gone_tag) return -1;
    if (got == tag && src == parent) return 0;
  }
}

/* Takes the task-id list into tids[0..*n-1] and gives this task's member
 * index (-1 when it is not in the list); *n is 0 when the receive failed
 * (the parent gone) or the list does not fit. */
static inline int contract_take_tids(int parent, int gone_tag, int* tids, int* n) {
  const int mytid = pvm_mytid();
  int i, me = -1;
  *n = 0;
  if (contract_recv(parent, CONTRACT_TAG_TIDS, gone_tag) < 0) return -1;
  pvm_upkint(n, 1, 1);
  if (*n < 1 || *n > CONTRACT_MAX_MEMBERS) {
    *n = 0;
    return -1;
  }
  pvm_upkint(tids, *n, 1);
  for (i = 0; i < *n; i++)
    if (tids[i] == mytid) me = i;
  return me;
}

/* Takes the next message of the job protocol: 1 for a job, its reals in
 * job[0..*count-1]; 0 for the stop notice; -1 when the parent has gone or
 * the job does not fit. */
static inline int contract_take_job(int parent, int gone_tag, double* job, int* count) {
  int flag = 0;
  *count = 0;
  if (contract_recv(parent, CONTRACT_TAG_JOB, gone_tag) < 0) return -1;
  pvm_upkint(&flag, 1, 1);
  if (flag == 0) return 0;
  pvm_upkint(count, 1, 1);
  if (*count < 0 || *count > CONTRACT_MAX_REALS) return -1;
  pvm_upkdouble(job, *count, 1);
  return 1;
}

/* Answers a job: member index me, 2 reals. */
static inline void contract_answer(int parent, int me, double fitness, double figure) {
  int two = 2;
  double result[2];
  result[0] = fitness;
  result[1] = figure;
  pvm_initsend(PvmDataDefault);
  pvm_pkint(&me, 1, 1);
  pvm_pkint(&two, 1, 1);
  pvm_pkdouble(result, 2, 1);
  pvm_send(parent, CONTRACT_TAG_JOB);
}

/* The results the known-results workers give, from the job alone: fitness
 * x(2), figure number the sum of p * x(p), which changes when any value
 * sits in the wrong place. */
static inline double contract_known_figure(const double* job, int count) {
  double figure = 0.0;
  int p;
  for (p = 1; p <= count; p++) figure += p * job[p - 1];
  return figure;
}

#endif
