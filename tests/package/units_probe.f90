! The layer's units and a Fortran program's own units are two tables: the
! program writes its unit 1 before and after myinit, the layer writes its
! unit 1 (an error record of findelm) after it. Each must find only its own
! records in its own file.
program units_probe
  use communicate
  use, intrinsic :: iso_c_binding, only: c_int
  implicit none
  interface
    integer(c_int) function pvm_exit() bind(C, name='pvm_exit')
      import :: c_int
    end function
  end interface
  integer :: info

  write (1, '(a)') 'program record 1'
  call myinit('probe', 'parent', 'PROBE_OUTDIR')
  write (1, '(a)') 'program record 2'
  if (findelm('nosuchgroup') /= 0) error stop 'findelm found a group that was never registered'
  write (1, '(a)') 'program record 3'
  call fbuff()
  info = pvm_exit()
end program units_probe
