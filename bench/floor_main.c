/* The program of the start-up floor: hands its arguments to its own runtime
 * library, which embeds libperl. */
int floor_run(int argc, char **argv, char **env);

int main(int argc, char **argv, char **env)
{
    return floor_run(argc, argv, env);
}
