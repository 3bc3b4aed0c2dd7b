! The population evaluator subfort for Fortran programs: use timing_driver.
! It sits over the layer, whose module communicate gives the rest (fbuff,
! myinit and the exchanges); its conventions hold here too. subfort writes
! fort.10 and standard output besides the layer's unit 1.
!
! table_rows and table_vector ask any two sequence tables, read by subfort's
! rules, without ending the program: status 0, or 1 with the reason in the
! optional message (a file that cannot be read or is not a table, a row out
! of range, a value position outside 1..200). Paths lose trailing blanks.
module timing_driver
  use, intrinsic :: iso_c_binding, only: c_char, c_double, c_int, c_int32_t, c_null_char, c_ptr, &
                                         c_f_pointer, c_associated
  implicit none
  private

  public :: subfort, table_rows, table_vector

  interface
    subroutine c_subfort(maxgen, ipopsize, pin, pout, listin, plistout) bind(C, name='cm_subfort')
      import
      integer(c_int32_t), value :: maxgen, ipopsize, pin, pout
      real(c_double), intent(in) :: listin(*)
      real(c_double), intent(inout) :: plistout(*)
    end subroutine
    function c_table_rows(dens_path, temp_path, ndens, ntemp) bind(C, name='cm_table_rows')
      import
      character(kind=c_char), intent(in) :: dens_path(*), temp_path(*)
      integer(c_int32_t), intent(out) :: ndens, ntemp
      integer(c_int) :: c_table_rows
    end function
    function c_table_vector(dens_path, temp_path, t, d, vector) bind(C, name='cm_table_vector')
      import
      character(kind=c_char), intent(in) :: dens_path(*), temp_path(*)
      integer(c_int32_t), value :: t, d
      real(c_double), intent(out) :: vector(20)
      integer(c_int) :: c_table_vector
    end function
    function c_table_message() bind(C, name='cm_table_message')
      import
      type(c_ptr) :: c_table_message
    end function
  end interface

contains

  subroutine subfort(maxgen, ipopsize, pin, pout, listin, plistout)
    integer, intent(in) :: maxgen, ipopsize, pin, pout
    double precision, intent(in) :: listin(10000)
    double precision, intent(inout) :: plistout(10000)
    call c_subfort(maxgen, ipopsize, pin, pout, listin, plistout)
  end subroutine

  ! The complete density and temperature rows of the two tables; on a
  ! failure ndens and ntemp are left alone.
  subroutine table_rows(dens_path, temp_path, ndens, ntemp, status, message)
    character(len=*), intent(in) :: dens_path, temp_path
    integer, intent(inout) :: ndens, ntemp
    integer, intent(out) :: status
    character(len=*), intent(out), optional :: message
    integer(c_int32_t) :: nd, nt
    status = int(c_table_rows(trim(dens_path)//c_null_char, trim(temp_path)//c_null_char, nd, nt))
    if (status == 0) then
      ndens = int(nd)
      ntemp = int(nt)
    end if
    if (present(message)) call last_message(message)
  end subroutine

  ! The parameter vector of temperature row t and density row d, laid out
  ! as subfort lays it out: zone z's temperature at 2z-1, its density at 2z.
  subroutine table_vector(dens_path, temp_path, t, d, vector, status, message)
    character(len=*), intent(in) :: dens_path, temp_path
    integer, intent(in) :: t, d
    double precision, intent(inout) :: vector(20)
    integer, intent(out) :: status
    character(len=*), intent(out), optional :: message
    real(c_double) :: v(20)
    status = int(c_table_vector(trim(dens_path)//c_null_char, trim(temp_path)//c_null_char, &
                                int(t, c_int32_t), int(d, c_int32_t), v))
    if (status == 0) vector = v
    if (present(message)) call last_message(message)
  end subroutine

  ! The C face's message, blank-padded (or cut) to the caller's length.
  subroutine last_message(message)
    character(len=*), intent(out) :: message
    character(kind=c_char), pointer :: text(:)
    type(c_ptr) :: p
    integer :: i
    message = ' '
    p = c_table_message()
    if (.not. c_associated(p)) return
    call c_f_pointer(p, text, [len(message) + 1])
    do i = 1, len(message)
      if (text(i) == c_null_char) exit
      message(i:i) = text(i)
    end do
  end subroutine

end module timing_driver
