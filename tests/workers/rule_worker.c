/* A worker written apart from our layer, plain C and libpvm only, for the
 * master object's tests: it keeps the worker contract (the task-id list with
 * tag 1, jobs and results with tag 2, the stop notice) and answers every
 * job by a known rule, 3 reals from the job's k reals x:
 *
 *     sum of x,  k,  x[k-1]
 *
 * so any result can be checked against the vector it answers. The first
 * real asks for something else:
 *     -1  end at once, without an answer (a member that dies holding a job)
 *     -2  answer after x[1] milliseconds (answers out of order)
 *     -3  never answer (a member that hangs until it is killed)
 *     -4  member 0 answers only once its parent's next message has come
 *         (a member slower than any other until told anything; that
 *         message is then handled as usual); every other member at once
 *     -5  answer after x[1] milliseconds, x[2] times as long on the test
 *         bed's host number x[3] (TESTBED_HOST, scripts/testbed): a host
 *         slower than the others
 * It ends when its parent ends, as the daemon tells it. */
#include <pvm3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define TAG_TIDS 1
#define TAG_JOB 2
#define TAG_PARENT_END 0x7fff0100

/* The next message with tag `want` from the parent; -1 once the parent has
 * ended (or PVM fails). Other messages are dropped. */
static int next_from(int parent, int want) {
  for (;;) {
    int bytes = 0, tag = 0, src = 0;
    int b = pvm_recv(-1, -1);
    if (b < 0) return -1;
    pvm_bufinfo(b, &bytes, &tag, &src);
    if (tag == TAG_PARENT_END) return -1;
    if (tag == want && src == parent) return b;
  }
}

int main(void) {
  static int tids[257];
  static double job[10000];
  int parent = pvm_parent(), mytid = pvm_mytid();
  int n = 0, me = -1, i, held = 0;

  if (parent < 0) goto out;
  pvm_notify(PvmTaskExit, TAG_PARENT_END, 1, &parent);
  if (next_from(parent, TAG_TIDS) < 0) goto out;
  pvm_upkint(&n, 1, 1);
  if (n < 0 || n > 257) goto out;
  pvm_upkint(tids, n, 1);
  for (i = 0; i < n; i++)
    if (tids[i] == mytid) me = i;

  for (;;) {
    int flag = 0, count = 0, three = 3;
    double result[3] = {0.0, 0.0, 0.0};
    if (!held && next_from(parent, TAG_JOB) < 0) break;
    held = 0;
    pvm_upkint(&flag, 1, 1);
    if (flag == 0) break; /* stop notice */
    pvm_upkint(&count, 1, 1);
    if (count < 1 || count > 10000) break;
    pvm_upkdouble(job, count, 1);
    if (job[0] == -1.0) break;
    if (job[0] == -3.0)
      for (;;) pause();
    if ((job[0] == -2.0 || job[0] == -5.0) && count > 1 && job[1] > 0) {
      double ms = job[1];
      const char *host = getenv("TESTBED_HOST");
      if (job[0] == -5.0 && count > 3 && host && atoi(host) == (int)job[3]) ms *= job[2];
      const time_t whole = (time_t)(ms / 1000);
      struct timespec t = {whole, (long)((ms - 1000.0 * (double)whole) * 1e6)};
      nanosleep(&t, 0);
    }
    for (i = 0; i < count; i++) result[0] += job[i];
    result[1] = count;
    result[2] = job[count - 1];
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&me, 1, 1);
    pvm_pkint(&three, 1, 1);
    pvm_pkdouble(result, 3, 1);
    if (job[0] == -4.0 && me == 0) {
      /* The message that comes next is the active receive buffer, handled
       * at the top of the loop once this answer is out. */
      if (next_from(parent, TAG_JOB) < 0) break;
      held = 1;
    }
    pvm_send(parent, TAG_JOB);
  }
out:
  pvm_exit();
  return 0;
}
