// The layer state: one instance per process, in static storage, all zero at
// start (texts are zero characters until something writes them).
#include "communicate/communicate.h"
#include "communicate/layer_state.h"

namespace communicate {

std::int32_t snd_c;
std::int32_t rcv_c;
std::int32_t snd_p;
std::int32_t rcv_p;
real_buffer r8_frm_p;
real_buffer r8_frm_c;

namespace detail {

indexed<procinfo, 1, nsize> p_info;
std::int32_t ifst = 1;
std::int32_t mytid;
std::int32_t mptid;
fixed_text<10> cmytid;
std::int32_t me;
std::int32_t who;
std::int32_t info;
std::int32_t pkset;

}  // namespace detail
}  // namespace communicate
