// The layer state: one instance per process, in static storage, all zero at
// start (texts are zero characters until something writes them).
#include "communicate/communicate.h"
#include "layer_state.h"

std::int32_t cm_snd_c;
std::int32_t cm_rcv_c;
std::int32_t cm_snd_p;
std::int32_t cm_rcv_p;
communicate::real_buffer cm_r8_frm_p;
communicate::real_buffer cm_r8_frm_c;

namespace communicate {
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
