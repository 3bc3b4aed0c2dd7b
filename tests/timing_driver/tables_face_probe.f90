! The Fortran face of the sequence tables, run in a folder that holds
! seq_d.in and seq_t.in: the row counts, the vector of rows (2, 3) as bit
! patterns, a missing file with a short message, a row out of range.
program tables_face_probe
  use, intrinsic :: iso_fortran_env, only: int64
  use timing_driver
  implicit none
  integer :: ndens, ntemp, status
  double precision :: v(20)
  character(len=30) :: short
  character(len=200) :: message

  call table_rows('seq_d.in  ', 'seq_t.in', ndens, ntemp, status)
  print '(i0,1x,i0,1x,i0)', status, ndens, ntemp
  call table_vector('seq_d.in', 'seq_t.in', 2, 3, v, status)
  print '(i0,20(1x,z16.16))', status, transfer(v, 0_int64, 20)
  ndens = -1
  ntemp = -1
  call table_rows('seq_d.in', 'no_such_file', ndens, ntemp, status, short)
  print '(i0,1x,i0,1x,i0,1x,a,a,a)', status, ndens, ntemp, '[', trim(short), ']'
  call table_vector('seq_d.in', 'seq_t.in', 0, 1, v, status, message)
  print '(i0,1x,a,a,a)', status, '[', trim(message), ']'
end program
