# How an application tests its token check with plain prove, without root
# and without an installation: the test stages a throw-away installation of
# the build's own chain (scripts/stage-installation: cmake --install and
# qev-package, as a packager makes one) around a tiny application that writes
# down the arguments it was started with, starts it, and checks the token it
# got.
#
#   prove examples/t                      (the build in ./build)
#   QEV_BUILD_DIR=/path/to/build prove examples/t
use strict;
use warnings;
use File::Path qw(make_path);
use File::Temp qw(tempdir);
use FindBin;
use Test::More;

my $build = $ENV{QEV_BUILD_DIR} // "$FindBin::Bin/../../build";
my @needed = qw(cqev cqev-remote lib64/cqev64 lib64/libqev.so tools/qev-sign tools/qev-package
                examples/kit/QEV/BuildSettings.pm);
if (my @missing = grep { !-e "$build/$_" } @needed) {
    plan skip_all => "not built in $build: @missing (build first, or set QEV_BUILD_DIR)";
}

# The author kit of that build: QEV::LaunchToken, its QEV::BuildSettings and
# the QEV::Runtime stand-in.
unshift @INC, "$build/examples/kit";
require QEV::BuildSettings;
require QEV::LaunchToken;
require QEV::Runtime;

sub spew {
    my ($path, $text, $mode) = @_;
    open(my $fh, '>', $path) or die "$path: $!";
    print {$fh} $text;
    close($fh) or die "$path: $!";
    chmod($mode // 0644, $path) or die "$path: $!";
}

sub slurp {
    my ($path) = @_;
    open(my $fh, '<', $path) or die "$path: $!";
    local $/;
    return scalar <$fh>;
}

# The installation: the build's chain, and an application whose main module
# only records its arguments.
my $tmp = tempdir('qev-t-XXXXXX', TMPDIR => 1, CLEANUP => 1);
my $inst = "$tmp/inst";
make_path("$tmp/app");
spew("$tmp/app/QEV.pm", <<'PERL');
use File::Basename qw(dirname);
open(my $fh, '>', dirname($0) . '/../arguments') or die "arguments: $!";
print {$fh} "$_\n" for @ARGV;
close($fh) or die "arguments: $!";
PERL
system("$FindBin::Bin/../../scripts/stage-installation", $build, $inst, "$tmp/app") == 0
    or BAIL_OUT('scripts/stage-installation failed');

# As anyone but root the chain runs only when asked to (with a warning).
my @start = ("$inst/cqev", ($> == 0 ? () : '--unpriv'), 'user-arg');
my $said = qx{@start 2>&1};
ok(-s "$inst/arguments", 'the chain started the application') or diag($said);
my @argv = split(/\n/, slurp("$inst/arguments"));
my $launch = QEV::LaunchToken::launchArguments(@argv);
my $template = do { no warnings 'once'; $QEV::BuildSettings::TOKEN_TEMPLATE };

# Every argument after the launcher's name reaches the application, --unpriv too.
is_deeply($launch->{userArgs}, [@start[1 .. $#start]], 'the user\'s arguments come last');
like($launch->{token}, qr/\A[0-9a-f]{64}\z/, 'a token of 64 hexadecimal digits');
ok(QEV::LaunchToken::tokenIsGenuine($template, $launch->{starttime}, $launch->{token}, "$inst/qev.sig"),
    'the token the chain made is genuine');
is(QEV::LaunchToken::expectedToken($template, $launch->{starttime}, "$inst/qev.sig"), $launch->{token},
    'and is the one expected for its start time');

# What a token check must turn down.
(my $flipped = $launch->{token}) =~ s/\A(.)/$1 eq '0' ? '1' : '0'/e;
ok(!QEV::LaunchToken::tokenIsGenuine($template, $launch->{starttime}, $flipped, "$inst/qev.sig"),
    'one digit changed');
ok(!QEV::LaunchToken::tokenIsGenuine($template, $launch->{starttime} + 1, $launch->{token}, "$inst/qev.sig"),
    'another start time');
spew("$inst/other.sig", slurp("$inst/qev.sig") . ('0' x 64) . "\n");
ok(!QEV::LaunchToken::tokenIsGenuine($template, $launch->{starttime}, $launch->{token}, "$inst/other.sig"),
    'another qev.sig');

# Outside the chain the maintenance operations exist, and refuse clearly.
for my $call (['removePlaintextPerl', "$inst/bin"], ['checkIfFipsMode', $inst], ['checkXserver']) {
    my ($name, @args) = @$call;
    no strict 'refs';
    ok(!eval { &{"QEV::Runtime::$name"}(@args); 1 }, "QEV::Runtime::$name croaks outside the chain");
    like($@, qr/\AQEV::Runtime::$name: only available while the QEV start-up chain/, '... saying why');
}

done_testing();
