! Routines of the Fortran module whose face must match the layer's own, one
! case per run, named by the first argument:
!   fbuff        the program's own print reaches standard output before what
!                the layer prints after fbuff (envarc creates the missing
!                folder that PROBE_OUTDIR names and prints "dperrno = 2")
!   getcompname  getcompname(name, width) fills width characters of name with
!                the host name and leaves the rest alone
!   add2p_info   a member count over 257 is refused with the layer's record on
!                its unit 1 (fort.1), as from C and C++
program faces_probe
  use communicate
  implicit none
  character(len=20) :: which
  character(len=100) :: dirtext, errtext
  character(len=40) :: wide
  integer :: stat, tids(0:3)

  call get_command_argument(1, which)
  select case (trim(which))
  case ('fbuff')
    print '(a)', 'A'
    call fbuff()
    call envarc('PROBE_OUTDIR', 12, dirtext, 100, stat, errtext, 100)
    call fbuff()
    print '(a,i0)', 'stat ', stat
  case ('getcompname')
    wide = repeat('x', 40)
    call getcompname(wide, 30)
    print '(a,a,a)', '[', wide, ']'
  case ('add2p_info')
    tids = [11, 12, 13, 14]
    call add2p_info('big', 300, tids)
    call add2p_info('four', 4, tids)
    print '(a,i0)', 'four ', get_nproc('four')
  case default
    print '(a,a)', 'unknown case ', trim(which)
  end select
end program faces_probe
