! The population evaluator subfort for Fortran programs: use timing_driver.
! It sits over the layer, whose module communicate gives the rest (fbuff,
! myinit and the exchanges); its conventions hold here too. subfort writes
! fort.10 and standard output besides the layer's unit 1.
module timing_driver
  use, intrinsic :: iso_c_binding, only: c_double, c_int32_t
  implicit none
  private

  public :: subfort

  interface
    subroutine c_subfort(maxgen, ipopsize, pin, pout, listin, plistout) bind(C, name='cm_subfort')
      import
      integer(c_int32_t), value :: maxgen, ipopsize, pin, pout
      real(c_double), intent(in) :: listin(*)
      real(c_double), intent(inout) :: plistout(*)
    end subroutine
  end interface

contains

  subroutine subfort(maxgen, ipopsize, pin, pout, listin, plistout)
    integer, intent(in) :: maxgen, ipopsize, pin, pout
    double precision, intent(in) :: listin(10000)
    double precision, intent(inout) :: plistout(10000)
    call c_subfort(maxgen, ipopsize, pin, pout, listin, plistout)
  end subroutine

end module timing_driver
