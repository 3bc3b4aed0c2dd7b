! The Fortran module's typed message assembly, reaching the layer through
! the C face: this task registers itself as the group "self", sends itself
! messages and prints what came back. Strides, optional arguments and the
! sizes of the caller's arrays must arrive as given: the last call asks for
! more reals than its array holds, which the layer refuses (a record on its
! unit 1) by ending the program.
program module_probe
  use communicate
  use, intrinsic :: iso_c_binding, only: c_int
  implicit none
  interface
    integer(c_int) function pvm_mytid() bind(C, name='pvm_mytid')
      import :: c_int
    end function
    integer(c_int) function pvm_exit() bind(C, name='pvm_exit')
      import :: c_int
    end function
  end interface
  integer :: tids(0:3), ints(6), got(4), n, i, info
  double precision :: reals(3), back(5), r
  character(len=8) :: text

  tids = 0
  tids(0) = pvm_mytid()
  call add2p_info('self', 1, tids)
  print '(a,i0)', 'nproc ', get_nproc('self')

  ints = [1, 2, 3, 4, 5, 6]
  reals = [0.5d0, 1.5d0, 2.5d0]
  call pk_i1(7)
  call pk_in(ints, 3, 2)
  call pk_rn(reals, 3)
  call pk_c1('xyz')
  call pk_cn('abcdefgh', 4, 2)
  call destin(5, 'self', 0)
  call recv(5, 'self')
  call upk_i1(i)
  print '(a,i0)', 'i1 ', i
  got = 0
  call upk_in(got, n)
  print '(a,i0,a,4(1x,i0))', 'in ', n, ':', got
  back = 0
  call upk_rn(back, n)
  print '(a,i0,a,5(1x,f4.2))', 'rn ', n, ':', back
  text = '........'
  call upk_c1(text)
  print '(a,a)', 'c1 ', text
  call upk_cn(text, n)
  print '(a,i0,1x,a)', 'cn ', n, text

  call pk_r1(4.25d0)
  call destin(6, 'self', 0)
  call recv(6)
  call upk_r1(r)
  print '(a,f4.2)', 'r1 ', r

  print '(a,a,a)', 'dir [', trim(dir('  /tmp/a  ', ' b.txt')), ']'

  info = pvm_exit()
  call pk_rn(reals, 4)
  print '(a)', 'not refused'
end program module_probe
