! A search driver in Fortran around subfort: one call per generation. subfort
! reads seq_d.in and seq_t.in from the current folder on its first call,
! spawns 48 workers of "kelp" across the virtual machine, reports every
! generation on standard output and in fort.10, and stops the workers after
! the generation numbered maxgen.
!
! This skeleton evaluates one generation of the program's own choice
! (temperature row 1 with density rows 1 to 48); a genetic search chooses
! each next generation from the fitness values it got back.
!
!   gfortran driver.f90 $(pkg-config --cflags --libs communicate-fortran)
program driver
  use timing_driver, only: subfort
  implicit none
  integer, parameter :: maxgen = 1, ipopsize = 48
  double precision :: listin(10000), plistout(10000)
  integer :: gen, c

  listin = 0
  plistout = 0
  do gen = 1, maxgen
    ! Candidate c: temperature row at listin(2c-1), density row at listin(2c).
    do c = 1, ipopsize
      listin(2 * c - 1) = 1
      listin(2 * c) = c
    end do
    call subfort(maxgen, ipopsize, 0, 0, listin, plistout)
    ! Candidate c's fitness is now plistout(2c-1), its figure number
    ! plistout(2c).
  end do
end program driver
