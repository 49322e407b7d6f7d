/* Run once by the configure step: prints the directories that libperl
 * itself puts on @INC, before any of the environment's, in the form of
 * print_inc.pl (its path is the one argument). */
#include <stdlib.h>

#include <EXTERN.h>
#include <perl.h>

int main(int argc, char **argv, char **env)
{
    if (argc != 2)
        return 2;
    /* Only what libperl was built with, never what this shell adds. */
    static const char *const fromEnvironment[] = {"PERL5LIB", "PERLLIB", "PERL5OPT", "PERL_USE_UNSAFE_INC"};
    for (size_t i = 0; i < sizeof fromEnvironment / sizeof fromEnvironment[0]; i++)
        if (unsetenv(fromEnvironment[i]) != 0)
            return 2;
    char name[] = "probe", noSiteCustomize[] = "-f";
    char *args[] = {name, noSiteCustomize, argv[1], NULL};
    int n = 3;
    char **v = args;
    PERL_SYS_INIT3(&n, &v, &env);
    PerlInterpreter *my_perl = perl_alloc();
    if (my_perl == NULL)
        return 2;
    perl_construct(my_perl);
    int status = perl_parse(my_perl, NULL, n, v, NULL);
    if (status == 0)
        status = perl_run(my_perl);
    (void)perl_destruct(my_perl); /* the status above is the one that counts */
    perl_free(my_perl);
    PERL_SYS_TERM();
    return status == 0 ? 0 : 1;
}
