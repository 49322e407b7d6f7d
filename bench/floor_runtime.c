/* The runtime library of the start-up floor: the least a library embedding
 * the shared libperl does to run one file, as perl's own main does it. The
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

int floor_run(int argc, char **argv, char **env)
{
    PERL_SYS_INIT3(&argc, &argv, &env);
    my_perl = perl_alloc();
    perl_construct(my_perl);
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
    int rc = perl_parse(my_perl, xs_init, argc, argv, env);
    if (rc == 0)
        rc = perl_run(my_perl);
    perl_destruct(my_perl);
    perl_free(my_perl);
    PERL_SYS_TERM();
    return rc;
}
