! The master's calls of the layer for Fortran programs: use communicate_master
! beside use communicate. Spawning the worker group, sending the task ids,
! the job queue and the stop notices, over their C faces (master_c.h); in
! the master's library, which worker programs do not link, so a worker that
! uses only module communicate cannot call them. Names and arguments follow
! module communicate's conventions.
module communicate_master
  use, intrinsic :: iso_c_binding, only: c_char, c_int32_t, c_null_char
  implicit none
  private

  public :: cmpshft, x_sp_c, x_stids, x_cque_c, x_skflg_c

  interface
    subroutine c_cmpshft(array, ishft, ncomp) bind(C, name='cm_cmpshft')
      import
      character(kind=c_char), intent(inout) :: array(*)
      integer(c_int32_t), value :: ishft, ncomp
    end subroutine
    subroutine c_x_sp_c(exec, nproc, strt, shft) bind(C, name='cm_x_sp_c')
      import
      character(kind=c_char), intent(in) :: exec(*)
      integer(c_int32_t), value :: nproc, strt, shft
    end subroutine
    subroutine c_x_stids(msgtype, whosinfo, where, itm_info, itm_where) bind(C, name='cm_x_stids')
      import
      integer(c_int32_t), value :: msgtype
      character(kind=c_char), intent(in) :: whosinfo(*), where(*)
      integer(c_int32_t), intent(in), optional :: itm_info, itm_where
    end subroutine
    subroutine c_x_cque_c(msgtype, exec, ipsz) bind(C, name='cm_x_cque_c')
      import
      integer(c_int32_t), value :: msgtype, ipsz
      character(kind=c_char), intent(in) :: exec(*)
    end subroutine
    subroutine c_x_skflg_c(msgtype, exec) bind(C, name='cm_x_skflg_c')
      import
      integer(c_int32_t), value :: msgtype
      character(kind=c_char), intent(in) :: exec(*)
    end subroutine
  end interface

contains

  ! A text as the C face takes a name: NUL-terminated.
  pure function cs(t) result(s)
    character(len=*), intent(in) :: t
    character(kind=c_char, len=len(t) + 1) :: s
    s = t // c_null_char
  end function

  subroutine cmpshft(array, ishft, ncomp)
    character(len=30), intent(inout) :: array(256)
    integer, intent(in) :: ishft, ncomp
    call c_cmpshft(array, ishft, ncomp)
  end subroutine

  subroutine x_sp_c(exec, nproc, strt, shft)
    character(len=*), intent(in) :: exec
    integer, intent(in) :: nproc, strt, shft
    call c_x_sp_c(cs(exec), nproc, strt, shft)
  end subroutine

  subroutine x_stids(msgtype, whosinfo, where, itm_info, itm_where)
    integer, intent(in) :: msgtype
    character(len=*), intent(in) :: whosinfo, where
    integer, intent(in), optional :: itm_info, itm_where
    call c_x_stids(msgtype, cs(whosinfo), cs(where), itm_info, itm_where)
  end subroutine

  subroutine x_cque_c(msgtype, exec, ipsz)
    integer, intent(in) :: msgtype, ipsz
    character(len=*), intent(in) :: exec
    call c_x_cque_c(msgtype, cs(exec), ipsz)
  end subroutine

  subroutine x_skflg_c(msgtype, exec)
    integer, intent(in) :: msgtype
    character(len=*), intent(in) :: exec
    call c_x_skflg_c(msgtype, cs(exec))
  end subroutine

end module communicate_master
