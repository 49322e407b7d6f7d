package QEV::Runtime;
# Stand-in for the start-up chain's built-in QEV::Runtime, so that an
# application loads (perl -c, unit tests) where the chain does not run it.
# Inside the chain libqev.so defines the package and marks QEV/Runtime.pm as
# loaded before the application compiles, so this file is never read there;
# should it be read all the same, it leaves every defined operation alone.
use strict;
use warnings;
use Carp qw(croak);

for my $name (qw(removePlaintextPerl checkIfFipsMode checkXserver)) {
    no strict 'refs';
    next if defined &{"QEV::Runtime::$name"};
    *{"QEV::Runtime::$name"} = sub {
        croak("QEV::Runtime::$name: only available while the QEV start-up chain "
            . "(lib64/cqev64) runs the application");
    };
}

1;
