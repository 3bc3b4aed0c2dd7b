! The message-passing layer for Fortran programs: use communicate. A master
! adds use communicate_master for its own calls (cmpshft, x_sp_c, x_stids,
! x_cque_c, x_skflg_c; communicate_master.f90, in the master's library). The
! population evaluator subfort, which sits over the layer, has its own module
! (use timing_driver).
!
! - The operations keep the layer's names and argument orders; integers are
!   default INTEGER (32-bit), reals DOUBLE PRECISION. Texts are CHARACTER of
!   any length, taken as blank-padded fields of the layer's width (30, 70 for
!   an environment variable's name): a longer one is cut.
! - snd_c, rcv_c, snd_p, rcv_p, r8_frm_p and r8_frm_c are the layer's own
!   storage (bind(C) to the C names of communicate_c.h), not copies.
! - Units: the layer's units are its own, apart from this program's, even
!   where the numbers agree. The layer writes unit 1 (after myinit the
!   per-task file, before it fort.1), fort.99 (start-up failures) and, in
!   subfort, fort.10 and standard output. A program that calls myinit may
!   use its own unit 1 freely (by default fort.1); otherwise it leaves the
!   files fort.1, fort.10 and fort.99 to the layer. fbuff() hands over what
!   this program wrote to units 6 and 0 too; call it before a layer call that
!   prints, and after it, to keep standard output in order.
module communicate
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int32_t, c_null_char
  implicit none
  private

  public :: snd_c, rcv_c, snd_p, rcv_p, r8_frm_p, r8_frm_c
  public :: initp_info, newelm, findelm, add2p_info, get_nproc, get_me, get_mytid, get_cmytid
  public :: getcompname, shutdown
  public :: x_rtids_p
  public :: x_rdat_p, x_sdat_p
  public :: x_sdat_c, x_rdat_c, x_sflg_c, x_riflg_c, x_rflg_p, x_riflg_p, x_siflg_p
  public :: pk_i1, pk_r1, pk_c1, pk_in, pk_rn, pk_cn, destin, recv
  public :: upk_i1, upk_r1, upk_c1, upk_in, upk_rn, upk_cn
  public :: myinit, openf, dir, envarc, fbuff

  integer(c_int32_t), bind(C, name='cm_snd_c') :: snd_c
  integer(c_int32_t), bind(C, name='cm_rcv_c') :: rcv_c
  integer(c_int32_t), bind(C, name='cm_snd_p') :: snd_p
  integer(c_int32_t), bind(C, name='cm_rcv_p') :: rcv_p
  real(c_double), bind(C, name='cm_r8_frm_p') :: r8_frm_p(10000)
  real(c_double), bind(C, name='cm_r8_frm_c') :: r8_frm_c(10000)

  interface
    subroutine c_initp_info() bind(C, name='cm_initp_info')
    end subroutine
    integer(c_int32_t) function c_newelm() bind(C, name='cm_newelm')
      import
    end function
    integer(c_int32_t) function c_findelm(exec) bind(C, name='cm_findelm')
      import
      character(kind=c_char), intent(in) :: exec(*)
    end function
    subroutine c_add2p_info(exec, nproc, tids) bind(C, name='cm_add2p_info')
      import
      character(kind=c_char), intent(in) :: exec(*)
      integer(c_int32_t), value :: nproc
      integer(c_int32_t), intent(in) :: tids(*)
    end subroutine
    integer(c_int32_t) function c_get_nproc(exec) bind(C, name='cm_get_nproc')
      import
      character(kind=c_char), intent(in) :: exec(*)
    end function
    integer(c_int32_t) function c_get_me() bind(C, name='cm_get_me')
      import
    end function
    integer(c_int32_t) function c_get_mytid() bind(C, name='cm_get_mytid')
      import
    end function
    subroutine c_get_cmytid(cmytid) bind(C, name='cm_get_cmytid')
      import
      character(kind=c_char), intent(out) :: cmytid(*)
    end subroutine
    subroutine c_getcompname(name, width) bind(C, name='cm_getcompname')
      import
      character(kind=c_char), intent(inout) :: name(*)
      integer(c_int32_t), value :: width
    end subroutine
    subroutine c_shutdown(nproc, tids) bind(C, name='cm_shutdown')
      import
      integer(c_int32_t), value :: nproc
      integer(c_int32_t), intent(in) :: tids(*)
    end subroutine
    subroutine c_x_rtids_p(msgtype, exec) bind(C, name='cm_x_rtids_p')
      import
      integer(c_int32_t), value :: msgtype
      character(kind=c_char), intent(in) :: exec(*)
    end subroutine
    subroutine c_x_rdat_p(msgtype, istat) bind(C, name='cm_x_rdat_p')
      import
      integer(c_int32_t), value :: msgtype
      integer(c_int32_t), intent(inout) :: istat
    end subroutine
    subroutine c_x_sdat_p(msgtype) bind(C, name='cm_x_sdat_p')
      import
      integer(c_int32_t), value :: msgtype
    end subroutine
    subroutine c_x_sdat_c(msgtype, exec, istat) bind(C, name='cm_x_sdat_c')
      import
      integer(c_int32_t), value :: msgtype, istat
      character(kind=c_char), intent(in) :: exec(*)
    end subroutine
    subroutine c_x_rdat_c(msgtype, exec) bind(C, name='cm_x_rdat_c')
      import
      integer(c_int32_t), value :: msgtype
      character(kind=c_char), intent(in) :: exec(*)
    end subroutine
    subroutine c_x_sflg_c(msgtype, exec, flg) bind(C, name='cm_x_sflg_c')
      import
      integer(c_int32_t), value :: msgtype, flg
      character(kind=c_char), intent(in) :: exec(*)
    end subroutine
    subroutine c_x_riflg_c(msgtype, exec) bind(C, name='cm_x_riflg_c')
      import
      integer(c_int32_t), value :: msgtype
      character(kind=c_char), intent(in) :: exec(*)
    end subroutine
    subroutine c_x_rflg_p(msgtype, flg) bind(C, name='cm_x_rflg_p')
      import
      integer(c_int32_t), value :: msgtype
      integer(c_int32_t), intent(inout) :: flg
    end subroutine
    subroutine c_x_riflg_p(msgtype) bind(C, name='cm_x_riflg_p')
      import
      integer(c_int32_t), value :: msgtype
    end subroutine
    subroutine c_x_siflg_p(msgtype) bind(C, name='cm_x_siflg_p')
      import
      integer(c_int32_t), value :: msgtype
    end subroutine
    subroutine c_pk_i1(i) bind(C, name='cm_pk_i1')
      import
      integer(c_int32_t), value :: i
    end subroutine
    subroutine c_pk_r1(r) bind(C, name='cm_pk_r1')
      import
      real(c_double), value :: r
    end subroutine
    subroutine c_pk_c1(c, clen) bind(C, name='cm_pk_c1')
      import
      character(kind=c_char), intent(in) :: c(*)
      integer(c_int32_t), value :: clen
    end subroutine
    subroutine c_pk_in(i, size, n, strd) bind(C, name='cm_pk_in')
      import
      integer(c_int32_t), intent(in) :: i(*)
      integer(c_int32_t), value :: size, n, strd
    end subroutine
    subroutine c_pk_rn(r, size, n, strd) bind(C, name='cm_pk_rn')
      import
      real(c_double), intent(in) :: r(*)
      integer(c_int32_t), value :: size, n, strd
    end subroutine
    subroutine c_pk_cn(c, clen, n, strd) bind(C, name='cm_pk_cn')
      import
      character(kind=c_char), intent(in) :: c(*)
      integer(c_int32_t), value :: clen, n, strd
    end subroutine
    subroutine c_destin(msgtype, prcn, ip) bind(C, name='cm_destin')
      import
      integer(c_int32_t), value :: msgtype
      character(kind=c_char), intent(in) :: prcn(*)
      integer(c_int32_t), intent(in), optional :: ip
    end subroutine
    subroutine c_recv(msgtype, prcn, ip) bind(C, name='cm_recv')
      import
      integer(c_int32_t), value :: msgtype
      character(kind=c_char), intent(in), optional :: prcn(*)
      integer(c_int32_t), intent(in), optional :: ip
    end subroutine
    subroutine c_upk_i1(i) bind(C, name='cm_upk_i1')
      import
      integer(c_int32_t), intent(inout) :: i
    end subroutine
    subroutine c_upk_r1(r) bind(C, name='cm_upk_r1')
      import
      real(c_double), intent(inout) :: r
    end subroutine
    subroutine c_upk_c1(c, clen) bind(C, name='cm_upk_c1')
      import
      character(kind=c_char), intent(inout) :: c(*)
      integer(c_int32_t), value :: clen
    end subroutine
    subroutine c_upk_in(i, size, n) bind(C, name='cm_upk_in')
      import
      integer(c_int32_t), intent(inout) :: i(*)
      integer(c_int32_t), value :: size
      integer(c_int32_t), intent(inout) :: n
    end subroutine
    subroutine c_upk_rn(r, size, n) bind(C, name='cm_upk_rn')
      import
      real(c_double), intent(inout) :: r(*)
      integer(c_int32_t), value :: size
      integer(c_int32_t), intent(inout) :: n
    end subroutine
    subroutine c_upk_cn(c, clen, n) bind(C, name='cm_upk_cn')
      import
      character(kind=c_char), intent(inout) :: c(*)
      integer(c_int32_t), value :: clen
      integer(c_int32_t), intent(inout) :: n
    end subroutine
    subroutine c_myinit(exec, parent, envstring) bind(C, name='cm_myinit')
      import
      character(kind=c_char), intent(in) :: exec(*), parent(*), envstring(*)
    end subroutine
    subroutine c_openf(unitnum, ctemp, envstring) bind(C, name='cm_openf')
      import
      integer(c_int32_t), value :: unitnum
      character(kind=c_char), intent(in) :: ctemp(*), envstring(*)
    end subroutine
    subroutine c_dir(string1, string2, path) bind(C, name='cm_dir')
      import
      character(kind=c_char), intent(in) :: string1(*), string2(*)
      character(kind=c_char), intent(out) :: path(*)
    end subroutine
    subroutine c_envarc(varname, varlen, dirtext, dirlen, stat, errtext, errlen) &
        bind(C, name='cm_envarc')
      import
      character(kind=c_char), intent(in) :: varname(*)
      integer(c_int32_t), value :: varlen, dirlen, errlen
      character(kind=c_char), intent(inout) :: dirtext(*), errtext(*)
      integer(c_int32_t), intent(inout) :: stat
    end subroutine
    subroutine c_fbuff() bind(C, name='cm_fbuff')
    end subroutine
  end interface

contains

  ! A text as the C face takes a name: NUL-terminated.
  pure function cs(t) result(s)
    character(len=*), intent(in) :: t
    character(kind=c_char, len=len(t) + 1) :: s
    s = t // c_null_char
  end function

  ! ---- Registry ----------------------------------------------------------------
  subroutine initp_info()
    call c_initp_info()
  end subroutine

  integer function newelm()
    newelm = c_newelm()
  end function

  integer function findelm(exec)
    character(len=*), intent(in) :: exec
    findelm = c_findelm(cs(exec))
  end function

  ! tids(0:) holds the task ids, member k at tids(k). A count the registry
  ! cannot hold goes to the layer as given, which refuses it with its record;
  ! within range, only the ids the array holds are read.
  subroutine add2p_info(exec, nproc, tids)
    character(len=*), intent(in) :: exec
    integer, intent(in) :: nproc
    integer, intent(in) :: tids(0:)
    integer :: n
    n = nproc
    if (n >= 0 .and. n <= 257) n = min(n, size(tids))
    call c_add2p_info(cs(exec), n, tids)
  end subroutine

  integer function get_nproc(exec)
    character(len=*), intent(in) :: exec
    get_nproc = c_get_nproc(cs(exec))
  end function

  integer function get_me()
    get_me = c_get_me()
  end function

  integer function get_mytid()
    get_mytid = c_get_mytid()
  end function

  character(len=10) function get_cmytid()
    call c_get_cmytid(get_cmytid)
  end function

  ! ---- Host name and shutdown -------------------------------------------------
  ! The field is width characters of name (all of it when width is left out
  ! or larger).
  subroutine getcompname(name, width)
    character(len=*), intent(inout) :: name
    integer, intent(in), optional :: width
    integer :: w
    w = len(name)
    if (present(width)) w = max(0, min(width, len(name)))
    call c_getcompname(name, w)
  end subroutine

  subroutine shutdown(nproc, tids)
    integer, intent(in) :: nproc
    integer, intent(in) :: tids(0:)
    call c_shutdown(min(nproc, size(tids)), tids)
  end subroutine


  ! ---- Task-id distribution ----------------------------------------------------

  subroutine x_rtids_p(msgtype, exec)
    integer, intent(in) :: msgtype
    character(len=*), intent(in) :: exec
    call c_x_rtids_p(msgtype, cs(exec))
  end subroutine

  ! ---- Job protocol: the worker's side -----------------------------------------


  subroutine x_rdat_p(msgtype, istat)
    integer, intent(in) :: msgtype
    integer, intent(inout) :: istat
    call c_x_rdat_p(msgtype, istat)
  end subroutine

  subroutine x_sdat_p(msgtype)
    integer, intent(in) :: msgtype
    call c_x_sdat_p(msgtype)
  end subroutine

  ! ---- Group-wide data and flag messages ---------------------------------------
  subroutine x_sdat_c(msgtype, exec, istat)
    integer, intent(in) :: msgtype, istat
    character(len=*), intent(in) :: exec
    call c_x_sdat_c(msgtype, cs(exec), istat)
  end subroutine

  subroutine x_rdat_c(msgtype, exec)
    integer, intent(in) :: msgtype
    character(len=*), intent(in) :: exec
    call c_x_rdat_c(msgtype, cs(exec))
  end subroutine

  subroutine x_sflg_c(msgtype, exec, flg)
    integer, intent(in) :: msgtype, flg
    character(len=*), intent(in) :: exec
    call c_x_sflg_c(msgtype, cs(exec), flg)
  end subroutine

  subroutine x_riflg_c(msgtype, exec)
    integer, intent(in) :: msgtype
    character(len=*), intent(in) :: exec
    call c_x_riflg_c(msgtype, cs(exec))
  end subroutine

  subroutine x_rflg_p(msgtype, flg)
    integer, intent(in) :: msgtype
    integer, intent(inout) :: flg
    call c_x_rflg_p(msgtype, flg)
  end subroutine

  subroutine x_riflg_p(msgtype)
    integer, intent(in) :: msgtype
    call c_x_riflg_p(msgtype)
  end subroutine

  subroutine x_siflg_p(msgtype)
    integer, intent(in) :: msgtype
    call c_x_siflg_p(msgtype)
  end subroutine

  ! ---- Typed message assembly --------------------------------------------------
  subroutine pk_i1(i)
    integer, intent(in) :: i
    call c_pk_i1(i)
  end subroutine

  subroutine pk_r1(r)
    double precision, intent(in) :: r
    call c_pk_r1(r)
  end subroutine

  subroutine pk_c1(c)
    character(len=*), intent(in) :: c
    call c_pk_c1(c, len(c))
  end subroutine

  subroutine pk_in(i, n, strd)
    integer, intent(in) :: i(:)
    integer, intent(in) :: n
    integer, intent(in), optional :: strd
    call c_pk_in(i, size(i), n, stride_or_1(strd))
  end subroutine

  subroutine pk_rn(r, n, strd)
    double precision, intent(in) :: r(:)
    integer, intent(in) :: n
    integer, intent(in), optional :: strd
    call c_pk_rn(r, size(r), n, stride_or_1(strd))
  end subroutine

  subroutine pk_cn(c, n, strd)
    character(len=*), intent(in) :: c
    integer, intent(in) :: n
    integer, intent(in), optional :: strd
    call c_pk_cn(c, len(c), n, stride_or_1(strd))
  end subroutine

  integer function stride_or_1(strd)
    integer, intent(in), optional :: strd
    stride_or_1 = 1
    if (present(strd)) stride_or_1 = strd
  end function

  subroutine destin(msgtype, prcn, ip)
    integer, intent(in) :: msgtype
    character(len=*), intent(in) :: prcn
    integer, intent(in), optional :: ip
    call c_destin(msgtype, cs(prcn), ip)
  end subroutine

  subroutine recv(msgtype, prcn, ip)
    integer, intent(in) :: msgtype
    character(len=*), intent(in), optional :: prcn
    integer, intent(in), optional :: ip
    if (present(prcn)) then
      call c_recv(msgtype, cs(prcn), ip)
    else
      call c_recv(msgtype, ip=ip)
    end if
  end subroutine

  subroutine upk_i1(i)
    integer, intent(inout) :: i
    call c_upk_i1(i)
  end subroutine

  subroutine upk_r1(r)
    double precision, intent(inout) :: r
    call c_upk_r1(r)
  end subroutine

  subroutine upk_c1(c)
    character(len=*), intent(inout) :: c
    call c_upk_c1(c, len(c))
  end subroutine

  subroutine upk_in(i, n)
    integer, intent(inout) :: i(:)
    integer, intent(inout) :: n
    call c_upk_in(i, size(i), n)
  end subroutine

  subroutine upk_rn(r, n)
    double precision, intent(inout) :: r(:)
    integer, intent(inout) :: n
    call c_upk_rn(r, size(r), n)
  end subroutine

  subroutine upk_cn(c, n)
    character(len=*), intent(inout) :: c
    integer, intent(inout) :: n
    call c_upk_cn(c, len(c), n)
  end subroutine

  ! ---- Task start-up -----------------------------------------------------------
  subroutine myinit(exec, parent, envstring)
    character(len=*), intent(in) :: exec, parent, envstring
    call c_myinit(cs(exec), cs(parent), cs(envstring))
  end subroutine

  subroutine openf(unitnum, ctemp, envstring)
    integer, intent(in) :: unitnum
    character(len=*), intent(in) :: ctemp, envstring
    call c_openf(unitnum, cs(ctemp), cs(envstring))
  end subroutine

  character(len=100) function dir(string1, string2)
    character(len=*), intent(in) :: string1, string2
    call c_dir(cs(string1), cs(string2), dir)
  end function

  ! dirlen and errlen are cut to the length of the texts given.
  subroutine envarc(varname, varlen, dirtext, dirlen, stat, errtext, errlen)
    character(len=*), intent(in) :: varname
    integer, intent(in) :: varlen, dirlen, errlen
    character(len=*), intent(inout) :: dirtext, errtext
    integer, intent(inout) :: stat
    call c_envarc(varname, min(varlen, len(varname)), dirtext, min(dirlen, len(dirtext)), &
                  stat, errtext, min(errlen, len(errtext)))
  end subroutine

  ! Everything written so far, by the layer and by this program's own units
  ! on standard output and standard error, is handed to the system.
  subroutine fbuff()
    use, intrinsic :: iso_fortran_env, only: output_unit, error_unit
    flush(output_unit)
    flush(error_unit)
    call c_fbuff()
  end subroutine

end module communicate
