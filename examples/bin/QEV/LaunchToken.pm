package QEV::LaunchToken;
# Checks the launch token that the start-up chain hands the application.
#
# The wrapper renders the token template with its start time for each of the
# three %x, takes the SHA3-256 of that text as 64 lowercase hex characters,
# and signs the whole of INST/qev.sig with HMAC-SHA3-256 under those 64
# characters. Whoever holds the template, the start time (--starttime=) and
# the same qev.sig derives the same token; the application compares it with
# the one it got (--run).
use strict;
use warnings;
use Carp qw(croak);
use Digest::SHA3 qw(sha3_256 sha3_256_hex);

# HMAC's block size for SHA3-256 is the hash's rate: 136 bytes.
my $BLOCK = 136;

sub hmacSha3_256Hex {
    my ($key, $data) = @_;
    utf8::downgrade($key) or croak('HMAC key must be bytes');
    utf8::downgrade($data) or croak('HMAC data must be bytes');
    $key = sha3_256($key) if length($key) > $BLOCK;
    $key .= "\0" x ($BLOCK - length($key));
    my $inner = sha3_256(($key ^ ("\x36" x $BLOCK)) . $data);
    return unpack('H*', sha3_256(($key ^ ("\x5c" x $BLOCK)) . $inner));
}

sub checkTemplate {
    my ($template) = @_;
    my $conversions = () = $template =~ /%x/g;
    my $percents = () = $template =~ /%/g;
    croak('the token template must hold exactly three %x and no other %')
        unless $conversions == 3 && $percents == 3;
}

# The 64 hex characters of the token key for a start time.
sub tokenKey {
    my ($template, $starttime) = @_;
    checkTemplate($template);
    croak("start time '$starttime' is not a decimal number below 2**32")
        unless $starttime =~ /\A[0-9]{1,10}\z/ && $starttime <= 0xffffffff;
    return sha3_256_hex(sprintf($template, $starttime, $starttime, $starttime));
}

# The token the wrapper must have made from this start time and signature file.
sub expectedToken {
    my ($template, $starttime, $sigPath) = @_;
    my $key = tokenKey($template, $starttime);
    open(my $fh, '<:raw', $sigPath) or croak("cannot open $sigPath: $!");
    local $/;
    my $content = <$fh>;
    croak("cannot read $sigPath: $!") unless defined $content || eof($fh);
    close($fh);
    return hmacSha3_256Hex($key, $content // '');
}

# The head of @ARGV as the chain builds it: the wrapper's --run<token>,
# --localCmdDir=<its working directory, the installation> and
# --starttime=<seconds>, then what the launcher handed the wrapper: the
# wrapper's path, --localCmdDir=<where the user started the launcher> and the
# launcher's --starttime=. The user's arguments follow; they never count,
# even when they look the same.
sub launchArguments {
    my @args = @_;
    my %launch;
    $launch{token} = $1 if defined $args[0] && $args[0] =~ /\A--run([0-9a-f]{64})\z/;
    $launch{installDir} = $1 if defined $args[1] && $args[1] =~ /\A--localCmdDir=(.*)\z/s;
    $launch{starttime} = $1 if defined $args[2] && $args[2] =~ /\A--starttime=([0-9]{1,10})\z/;
    $launch{wrapper} = $args[3];
    $launch{invokedFrom} = $1 if defined $args[4] && $args[4] =~ /\A--localCmdDir=(.*)\z/s;
    $launch{userArgs} = @args > 6 ? [@args[6 .. $#args]] : [];
    return \%launch;
}

# True when the token is the one the wrapper makes for this start time and
# signature file. Compared in full, whatever the first difference.
sub tokenIsGenuine {
    my ($template, $starttime, $token, $sigPath) = @_;
    return 0 unless defined $token && defined $starttime;
    my $expected = eval { expectedToken($template, $starttime, $sigPath) };
    return 0 unless defined $expected && length($token) == length($expected);
    my $diff = 0;
    $diff |= ord(substr($token, $_, 1)) ^ ord(substr($expected, $_, 1)) for 0 .. length($expected) - 1;
    return $diff == 0 ? 1 : 0;
}

1;
