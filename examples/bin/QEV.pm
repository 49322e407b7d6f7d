# The demo QEV application: greets, shows what the start-up chain handed it,
# and checks its launch token the way an application does.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use QEV::BuildSettings;
use QEV::LaunchToken;

my $launch = QEV::LaunchToken::launchArguments(@ARGV);
my $inst = abs_path(dirname($0) . '/..');

print "Hello from the QEV demo application.\n";
print "Main module: $0\n";
print "Arguments:\n";
printf("  [%d] %s\n", $_, $ARGV[$_]) for 0 .. $#ARGV;
if (defined $launch->{starttime}) {
    printf("Start time: %u (%s UTC)\n", $launch->{starttime}, scalar gmtime($launch->{starttime}));
} else {
    print "Start time: none given\n";
}
print "Started from: ", $launch->{invokedFrom} // '(unknown)', "\n";
print "Your arguments: ", (@{$launch->{userArgs}} ? join(' ', @{$launch->{userArgs}}) : '(none)'), "\n";

my $genuine = QEV::LaunchToken::tokenIsGenuine($QEV::BuildSettings::TOKEN_TEMPLATE,
    $launch->{starttime}, $launch->{token}, "$inst/qev.sig");
print $genuine ? "Launch token: token genuine\n" : "Launch token: token NOT genuine\n";

# The start-up chain's maintenance operations, when the wrapper runs us.
my $fips = eval { QEV::Runtime::checkIfFipsMode($inst) };
if (defined $fips) {
    print "FIPS mode: ", ($fips ? "on" : "off"), "\n";
    # A file that is not signed ends the whole process here, with the
    # wrapper's message and exit status 1.
    QEV::Runtime::removePlaintextPerl("$inst/bin");
    QEV::Runtime::removePlaintextPerl("$inst/lib64");
    print "Installation check: every Perl file and library is signed\n";
} else {
    print "Maintenance operations: not available here\n";
}
