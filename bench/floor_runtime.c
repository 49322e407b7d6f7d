/* The runtime library of the start-up floor: the least a library embedding
 * the shared libperl does to run one file, as perl's own main does it: Perl's
 * fork locks, no full teardown at the end, and Perl's signal handlers gone
 * before global destruction (only those %SIG set are asked about). The
 * floor's program finds it through $ORIGIN, as the wrapper finds libqev.so. */
#include <EXTERN.h>
#include <perl.h>

EXTERN_C void boot_DynaLoader(pTHX_ CV *cv);
int floor_run(int argc, char **argv, char **env);

static PerlInterpreter *my_perl;

static void xs_init(pTHX)
{
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
}

static void default_signals(void)
{
    if (PL_psig_name == NULL)
        return;
    for (int i = 1; PL_sig_name[i] != NULL; i++) {
        int sig = PL_sig_num[i];
        if (sig > 0 && sig < SIG_SIZE && PL_psig_name[sig] != NULL && rsignal_state(sig) == PL_csighandlerp)
            (void)rsignal(sig, (Sighandler_t)SIG_DFL);
    }
}

int floor_run(int argc, char **argv, char **env)
{
    PERL_SYS_INIT3(&argc, &argv, &env);
    PTHREAD_ATFORK(Perl_atfork_lock, Perl_atfork_unlock, Perl_atfork_unlock);
    my_perl = perl_alloc();
    perl_construct(my_perl);
    PL_perl_destruct_level = 0;
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
    int rc = perl_parse(my_perl, xs_init, argc, argv, env);
    if (rc == 0)
        rc = perl_run(my_perl);
    default_signals();
    perl_destruct(my_perl);
    perl_free(my_perl);
    PERL_SYS_TERM();
    return rc;
}
