! A worker in Fortran, in the place of kelp: timing_driver spawns "kelp".
!
! It takes its group's task-id list (tag 1), then answers every job (tag 2)
! with a fitness and a figure number until the stop notice. The model: how
! far each zone's temperature and density lie from a reference plasma,
!   chi = sum over the zones of ((T - Tref) / Tref)**2 + ((n - nref) / nref)**2,
!   fitness = 1 / (1 + chi / 10),
! and the figure number is the zone that adds most to chi (the first on ties).
program worker
  use communicate
  use, intrinsic :: iso_c_binding, only: c_int
  implicit none

  ! Leaving the virtual machine is PVM's own call.
  interface
    integer(c_int) function pvm_exit() bind(C, name='pvm_exit')
      import :: c_int
    end function
  end interface

  double precision, parameter :: t_ref(10) = [200d0, 180d0, 150d0, 120d0, 90d0, &
                                              60d0, 40d0, 25d0, 15d0, 8d0]
  double precision, parameter :: n_ref(10) = [1d13, 2d13, 4d13, 7d13, 1d14, &
                                              2d14, 4d14, 7d14, 1d15, 2d15]
  integer :: istat, info, length

  ! With KELP_OUTDIR set (spawned tasks get it when the master lists it in
  ! PVM_EXPORT), the layer writes this task's records to kelp_std<task id>.
  call get_environment_variable('KELP_OUTDIR', length=length)
  if (length > 0) then
    block
      character(len=length) :: outdir
      call get_environment_variable('KELP_OUTDIR', outdir)
      if (len_trim(outdir) > 0) call myinit('kelp', 'parent', 'KELP_OUTDIR')
    end block
  end if

  call x_rtids_p(1, 'kelp')
  do
    istat = 1
    call x_rdat_p(2, istat)
    if (istat == 0) exit
    ! The job is in r8_frm_p; the result goes out from r8_frm_c.
    call evaluate(r8_frm_p(1:20), r8_frm_c(1), r8_frm_c(2))
    snd_p = 2
    call x_sdat_p(2)
  end do
  info = pvm_exit()

contains

  ! Zone z has its temperature at job(2z-1), its density at job(2z).
  subroutine evaluate(job, fitness, figure)
    double precision, intent(in) :: job(20)
    double precision, intent(out) :: fitness, figure
    double precision :: chi, worst, dt, dn, term
    integer :: z, zone
    chi = 0
    worst = -1
    zone = 0
    do z = 1, 10
      dt = (job(2 * z - 1) - t_ref(z)) / t_ref(z)
      dn = (job(2 * z) - n_ref(z)) / n_ref(z)
      term = dt * dt + dn * dn
      chi = chi + term
      if (term > worst) then
        worst = term
        zone = z
      end if
    end do
    fitness = 1 / (1 + chi / 10)
    figure = zone
  end subroutine

end program worker
