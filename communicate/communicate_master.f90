! The bodies of the master's calls of module communicate (x_sp_c, x_stids,
! x_cque_c, x_skflg_c), in the master's library, over their C faces.
submodule (communicate) communicate_master
  implicit none

contains

  module procedure x_sp_c
    call c_x_sp_c(cs(exec), nproc, strt, shft)
  end procedure

  module procedure x_stids
    call c_x_stids(msgtype, cs(whosinfo), cs(where), itm_info, itm_where)
  end procedure

  module procedure x_cque_c
    call c_x_cque_c(msgtype, cs(exec), ipsz)
  end procedure

  module procedure x_skflg_c
    call c_x_skflg_c(msgtype, cs(exec))
  end procedure

end submodule communicate_master
