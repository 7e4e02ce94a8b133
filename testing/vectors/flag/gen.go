// Reference outputs of Go's standard flag, strconv and time packages for platform/flag, and
// the usage text of zelk-miner built from the same flag definitions.
//
// CI never runs Go: the outputs are committed and the C++ tests compare against them byte for
// byte. To refresh them after changing a case here (Debian's golang-go, Go 1.19 or newer):
//
//	cd testing/vectors/flag && go run .
//
// which rewrites flag.json and zelk_miner_usage.txt in this folder; commit both. The cases
// describe their flag sets themselves (type, name, default, usage), so the C++ test builds the
// same sets from the file and needs no copy of this table.
//
// Go versions: later releases print these cases alike; what their release notes list for the
// flag package lies outside them:
// Go 1.20 recovers a panicking String() of a zero value while listing defaults (our values
// state their zero text instead of building one), Go 1.21 added BoolFunc (a switch through
// IsBoolFlag, which these cases already cover with onOffValue). Switch detection has gone
// through the IsBoolFlag method since well before 1.19, and "-h"/"-help" without such a flag
// print the usage and return ErrHelp in every release.
package main

import (
	"bytes"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"os"
	"runtime"
	"strconv"
	"strings"
	"time"
)

// listValue is a flag type of the caller's own: each use appends one item.
type listValue []string

func (l *listValue) String() string { return strings.Join(*l, ",") }
func (l *listValue) Set(s string) error {
	if s == "" {
		return errors.New("empty item")
	}
	*l = append(*l, s)
	return nil
}

// onOffValue is a switch of the caller's own type: it reports IsBoolFlag.
type onOffValue bool

func (o *onOffValue) String() string {
	if *o {
		return "on"
	}
	return "off"
}
func (o *onOffValue) Set(s string) error {
	switch s {
	case "true", "on":
		*o = true
	case "false", "off":
		*o = false
	default:
		return errors.New("want on or off")
	}
	return nil
}
func (o *onOffValue) IsBoolFlag() bool { return true }

// FlagDef describes one flag; Default is a bool, string, number (nanoseconds for durations)
// or, for "list", a list of strings.
type FlagDef struct {
	Type    string `json:"type"`
	Name    string `json:"name"`
	Default any    `json:"default"`
	Usage   string `json:"usage"`
}

func define(fs *flag.FlagSet, defs []FlagDef) {
	for _, d := range defs {
		switch d.Type {
		case "bool":
			fs.Bool(d.Name, d.Default.(bool), d.Usage)
		case "string":
			fs.String(d.Name, d.Default.(string), d.Usage)
		case "int":
			fs.Int(d.Name, int(d.Default.(int64)), d.Usage)
		case "int64":
			fs.Int64(d.Name, d.Default.(int64), d.Usage)
		case "uint":
			fs.Uint(d.Name, uint(d.Default.(uint64)), d.Usage)
		case "uint64":
			fs.Uint64(d.Name, d.Default.(uint64), d.Usage)
		case "duration":
			fs.Duration(d.Name, time.Duration(d.Default.(int64)), d.Usage)
		case "list":
			l := listValue(d.Default.([]string))
			fs.Var(&l, d.Name, d.Usage)
		case "onoff":
			o := onOffValue(d.Default.(bool))
			fs.Var(&o, d.Name, d.Usage)
		default:
			panic("unknown flag type " + d.Type)
		}
	}
}

type UsageCase struct {
	Name    string `json:"name"`
	Set     string `json:"set"` // a key of Vectors.FlagSets
	Listing string `json:"listing"`
}

type ParseCase struct {
	Name string   `json:"name"`
	Set  string   `json:"set"` // a key of Vectors.FlagSets
	Args []string `json:"args"`
	// What the set wrote to its output (error line and usage).
	Output string `json:"output"`
	// The returned error's text, "" for success.
	Error string `json:"error"`
	Help  bool   `json:"help"`
	// On success: the arguments left and every flag's String() by name.
	Remaining []string          `json:"remaining"`
	Values    map[string]string `json:"values"`
	// On success: the names of the flags the command line set, in Visit order.
	Visited []string `json:"visited"`
}

type DurationCase struct {
	Text  string `json:"text"`
	Nanos int64  `json:"nanos"`
	// String() of the parsed value, or "" on error.
	String string `json:"string"`
	Error  string `json:"error"`
}

type DurationString struct {
	Nanos  int64  `json:"nanos"`
	String string `json:"string"`
}

type NumberCase struct {
	Func  string `json:"func"` // ParseInt, ParseUint or ParseBool
	Text  string `json:"text"`
	Bits  int    `json:"bits"`
	Value string `json:"value"` // decimal or "true"/"false"; "" on error
	Error string `json:"error"`
}

type Vectors struct {
	Description     string               `json:"description"`
	FlagSets        map[string][]FlagDef `json:"flag_sets"`
	Usage           []UsageCase          `json:"usage"`
	Parse           []ParseCase          `json:"parse"`
	Durations       []DurationCase       `json:"durations"`
	DurationStrings []DurationString     `json:"duration_strings"`
	Numbers         []NumberCase         `json:"numbers"`
}

func listing(defs []FlagDef) string {
	fs := flag.NewFlagSet("test", flag.ContinueOnError)
	var out bytes.Buffer
	fs.SetOutput(&out)
	define(fs, defs)
	fs.PrintDefaults()
	return out.String()
}

func parse(name, set string, defs []FlagDef, args []string) ParseCase {
	fs := flag.NewFlagSet("test", flag.ContinueOnError)
	var out bytes.Buffer
	fs.SetOutput(&out)
	define(fs, defs)
	err := fs.Parse(args)
	c := ParseCase{Name: name, Set: set, Args: args, Output: out.String()}
	if err != nil {
		c.Error = err.Error()
		c.Help = errors.Is(err, flag.ErrHelp)
		return c
	}
	c.Remaining = append([]string{}, fs.Args()...)
	c.Values = map[string]string{}
	fs.VisitAll(func(f *flag.Flag) { c.Values[f.Name] = f.Value.String() })
	c.Visited = []string{}
	fs.Visit(func(f *flag.Flag) { c.Visited = append(c.Visited, f.Name) })
	return c
}

func b(name string, def bool, usage string) FlagDef    { return FlagDef{"bool", name, def, usage} }
func s(name, def, usage string) FlagDef                { return FlagDef{"string", name, def, usage} }
func i(name string, def int64, usage string) FlagDef   { return FlagDef{"int", name, def, usage} }
func i64(name string, def int64, usage string) FlagDef { return FlagDef{"int64", name, def, usage} }
func u(name string, def uint64, usage string) FlagDef  { return FlagDef{"uint", name, def, usage} }
func u64(name string, def uint64, usage string) FlagDef {
	return FlagDef{"uint64", name, def, usage}
}
func d(name string, def time.Duration, usage string) FlagDef {
	return FlagDef{"duration", name, int64(def), usage}
}
func list(name string, def []string, usage string) FlagDef {
	return FlagDef{"list", name, def, usage}
}
func onoff(name string, def bool, usage string) FlagDef {
	return FlagDef{"onoff", name, def, usage}
}

// flagSets holds every flag set that a case names.
var flagSets = map[string][]FlagDef{}

func usageCases() []UsageCase {
	sets := []struct {
		name string
		key  string
		defs []FlagDef
	}{
		{"empty set", "empty", []FlagDef{}},
		{"one-letter switch on the same line, everything else on the next", "layout", []FlagDef{
			b("A", false, "for bootstrapping, allow 'any' type"),
			b("Alongflagname", false, "disable bounds checking"),
			b("C", true, "a boolean defaulting to true"),
			s("D", "", "set relative `path` for local imports"),
			s("E", "0", "a string default of \"0\" is not the zero value"),
			s("M", "", "a multiline\nhelp\nstring"),
			i("N", 27, "a non-zero int"),
			b("O", true, "a flag\nmultiline help string"),
			i("Z", 0, "an int that defaults to zero"),
			d("maxT", 0, "set `timeout` for dial"),
			s("x", "", "a one-letter string flag"),
			i("y", 0, "a one-letter int flag"),
		}},
		{"type words and back quotes", "type_words", []FlagDef{
			b("sw", false, "a `mode` word on a switch"),
			i64("n", -5, "count of `items` and `more`"),
			u64("size", 18446744073709551615, "a lone ` back quote"),
			u("uint", 7, "plain uint"),
			s("empty-word", "v", "an empty `` word"),
			s("word-at-end", "", "ends with `word`"),
		}},
		{"defaults of every kind", "defaults", []FlagDef{
			d("d60", 60*time.Second, "sixty seconds"),
			d("dh", time.Hour, "an hour"),
			d("dfrac", 1500*time.Millisecond, "one and a half seconds"),
			d("dneg", -1, "minus one nanosecond"),
			d("dus", 1100, "microseconds"),
			d("dzero", 0, "zero"),
			i64("neg", -1, "minus one"),
			i64("min", -9223372036854775808, "most negative"),
			u64("big", 1000000000000000000, "one OST in wei"),
			s("quoted", "a\"b\\c\td\u00e9\x01", "quotes and escapes"),
			s("dot", "./data/miner", "a path"),
			s("space", " ", "one blank"),
			b("off", false, "false is the zero value"),
			list("items", []string{"a", "b"}, "a list of the caller's type"),
			list("none", nil, "an empty list"),
			onoff("power", true, "a switch of the caller's type"),
			onoff("quiet", false, "another"),
		}},
		{"byte order of names", "order", []FlagDef{
			b("b", false, "lower b"),
			b("B", false, "upper B"),
			b("\u00e9", false, "two-byte name"),
			b("a-b", false, "dash"),
			b("a_b", false, "underscore"),
			b("a", false, "a"),
			b("1", false, "digit"),
		}},
	}
	var out []UsageCase
	for _, set := range sets {
		flagSets[set.key] = set.defs
		out = append(out, UsageCase{set.name, set.key, listing(set.defs)})
	}
	return out
}

func parseCases() []ParseCase {
	std := []FlagDef{
		b("b", false, "a switch"),
		b("v", true, "a switch that is on"),
		s("s", "def", "a `text`"),
		i("n", 0, "an int"),
		i64("i64", -1, "an int64"),
		u("u", 0, "a uint"),
		u64("u64", 1, "a uint64"),
		d("d", time.Minute, "a duration"),
		list("l", nil, "a list"),
		onoff("t", false, "an on/off switch"),
	}
	withH := append([]FlagDef{b("h", false, "its own h")}, std...)
	withHelp := append([]FlagDef{s("help", "", "its own help")}, std...)
	flagSets["std"], flagSets["with_h"], flagSets["with_help"] = std, withH, withHelp
	cases := []struct {
		name string
		set  string
		args []string
	}{
		{"no arguments", "std", []string{}},
		{"switch", "std", []string{"-b"}},
		{"switch with two dashes", "std", []string{"--b"}},
		{"switch set false", "std", []string{"-v=false"}},
		{"switch set 0", "std", []string{"-v=0"}},
		{"switch set T", "std", []string{"-b=T"}},
		{"switch does not take the next argument", "std", []string{"-v", "false"}},
		{"switch with a bad value", "std", []string{"-b=maybe"}},
		{"switch with an empty value", "std", []string{"-b="}},
		{"switch value with another equals", "std", []string{"-b=true=false"}},
		{"text as next argument", "std", []string{"-s", "x"}},
		{"text after equals keeps later equals", "std", []string{"-s=x=y"}},
		{"empty text after equals", "std", []string{"-s="}},
		{"text takes a dash argument", "std", []string{"-s", "-b"}},
		{"text needs an argument", "std", []string{"-s"}},
		{"two dashes and a value", "std", []string{"--s", "two"}},
		{"unicode text", "std", []string{"-s=\u00e9\u4e16"}},
		{"hexadecimal int", "std", []string{"-n", "0x10"}},
		{"negative binary int", "std", []string{"-n=-0b101"}},
		{"octal int with 0o", "std", []string{"-n=0o17"}},
		{"octal int with leading zero", "std", []string{"-n=017"}},
		{"bad octal digit", "std", []string{"-n=08"}},
		{"underscores", "std", []string{"-n=1_000"}},
		{"leading underscore", "std", []string{"-n=_1"}},
		{"trailing underscore", "std", []string{"-n=1_"}},
		{"double underscore", "std", []string{"-n=1__0"}},
		{"underscore after prefix", "std", []string{"-n=0x_1F"}},
		{"plus sign", "std", []string{"-n=+5"}},
		{"prefix alone", "std", []string{"-n=0x"}},
		{"sign alone", "std", []string{"-n=-"}},
		{"int out of range", "std", []string{"-n=9223372036854775808"}},
		{"int most negative", "std", []string{"-i64=-9223372036854775808"}},
		{"int below range", "std", []string{"-i64=-9223372036854775809"}},
		{"int not a number", "std", []string{"-n", "abc"}},
		{"int with blank", "std", []string{"-n", " 1"}},
		{"int needs an argument", "std", []string{"-n"}},
		{"uint refuses minus", "std", []string{"-u=-1"}},
		{"uint refuses plus", "std", []string{"-u=+1"}},
		{"uint64 max", "std", []string{"-u64=18446744073709551615"}},
		{"uint64 over", "std", []string{"-u64=18446744073709551616"}},
		{"uint64 far over then junk", "std", []string{"-u64=999999999999999999999x"}},
		{"uint64 hex max", "std", []string{"-u64=0xFFFFFFFFFFFFFFFF"}},
		{"duration seconds", "std", []string{"-d", "90s"}},
		{"duration compound", "std", []string{"-d=1h30m"}},
		{"duration fraction of hours", "std", []string{"-d=1.5h"}},
		{"duration negative", "std", []string{"-d=-2m3.5s"}},
		{"duration zero", "std", []string{"-d=0"}},
		{"duration missing unit", "std", []string{"-d=5"}},
		{"duration unknown unit", "std", []string{"-d=1x"}},
		{"duration micro sign", "std", []string{"-d=3\u00b5s"}},
		{"duration empty", "std", []string{"-d="}},
		{"unknown flag", "std", []string{"-x"}},
		{"unknown flag with a value", "std", []string{"-x=secret"}},
		{"unknown flag with two dashes", "std", []string{"--nope", "v"}},
		{"three dashes", "std", []string{"---x"}},
		{"dash equals", "std", []string{"-=x"}},
		{"two dashes equals", "std", []string{"--=x"}},
		{"equals as the second byte of a name", "std", []string{"-b=", "rest"}},
		{"a lone dash stops and stays", "std", []string{"-", "-b"}},
		{"two dashes stop and go", "std", []string{"--", "-b"}},
		{"an empty argument stops", "std", []string{"", "-b"}},
		{"a word stops", "std", []string{"a", "-b"}},
		{"flags then words", "std", []string{"-b", "-s", "x", "rest", "-n", "1"}},
		{"last value wins", "std", []string{"-n", "5", "-n", "6"}},
		{"list flag", "std", []string{"-l", "a", "-l=b"}},
		{"list flag refuses", "std", []string{"-l="}},
		{"custom switch", "std", []string{"-t"}},
		{"custom switch off", "std", []string{"-t=off"}},
		{"custom switch refuses", "std", []string{"-t=maybe"}},
		{"-h asks for help", "std", []string{"-h"}},
		{"-help asks for help", "std", []string{"-help"}},
		{"--help asks for help", "std", []string{"--help"}},
		{"-help with a value asks for help", "std", []string{"-help=1"}},
		{"help after flags", "std", []string{"-b", "-h", "x"}},
		{"help after a word is a word", "std", []string{"word", "-h"}},
		{"a defined h is a flag", "with_h", []string{"-h"}},
		{"a defined h leaves -help", "with_h", []string{"-help"}},
		{"a defined help is a flag", "with_help", []string{"-help", "x", "-h"}},
	}
	var out []ParseCase
	for _, c := range cases {
		out = append(out, parse(c.name, c.set, flagSets[c.set], c.args))
	}
	return out
}

func durationCases() []DurationCase {
	texts := []string{
		"0", "+0", "-0", "0s", "5s", "30s", "1478s", "-5s", "+5s", "-0s", "5.0s", "5.6s", "5.s",
		".5s", "1.004s", "1.0040s", "100.00100s", "10ns", "11us", "12\u00b5s", "12\u03bcs",
		"13ms", "14s", "15m", "16h", "3h30m", "10.5s4m", "-2m3.4s", "1h2m3s4ms5us6ns",
		"39h9m14.425s", "52763797000ns", "0.3333333333333333333h", "9007199254740993ns",
		"9223372036854775807ns", "9223372036854775.807us", "9223372036s854ms775us807ns",
		"-9223372036854775808ns", "-9223372036854775.808us", "-9223372036s854ms775us808ns",
		"-2562047h47m16.854775808s", "0.100000000000000000000h", "0.830103483285477580700h",
		"", "3", "-", "s", ".", "-.", ".s", "+.s", "1d", "\"", "1.5", "1h1", "9223372036854775808ns",
		"9223372036854775.808us", "-9223372036854775809ns", "3000000h", "1\u00e9s", "1\x01s",
		"1ns2", "9223372036854775808ns9223372036854775808ns",
	}
	var out []DurationCase
	for _, t := range texts {
		v, err := time.ParseDuration(t)
		c := DurationCase{Text: t}
		if err != nil {
			c.Error = err.Error()
		} else {
			c.Nanos = int64(v)
			c.String = v.String()
		}
		out = append(out, c)
	}
	return out
}

func durationStrings() []DurationString {
	ns := []int64{0, 1, 999, 1000, 1100, 1500000, 999999999, 1000000000, 60000000000,
		90000000000, 3600000000000, 3723500000000, -1, -60000000000, 9223372036854775807,
		-9223372036854775808, 1234567890123, 100000, 120000000000, 600000000000}
	var out []DurationString
	for _, n := range ns {
		out = append(out, DurationString{n, time.Duration(n).String()})
	}
	return out
}

func numberCases() []NumberCase {
	var out []NumberCase
	ints := []string{"0", "-0", "+0", "1", "-1", "127", "128", "-128", "-129", "0x7f", "0X7F",
		"0b1010", "0B11", "0o17", "0O17", "017", "08", "0_1", "1_000_000", "1__0", "_1", "1_",
		"0x_ff", "0_x1", "9223372036854775807", "9223372036854775808",
		"-9223372036854775808", "-9223372036854775809", "99999999999999999999999",
		"", "+", "-", "++1", "+-1", " 1", "1 ", "1e3", "0x", "0b", "0o", "0xg", "z"}
	for _, t := range ints {
		for _, bits := range []int{8, 64} {
			v, err := strconv.ParseInt(t, 0, bits)
			c := NumberCase{Func: "ParseInt", Text: t, Bits: bits}
			if err != nil {
				c.Error = err.Error()
			} else {
				c.Value = strconv.FormatInt(v, 10)
			}
			out = append(out, c)
		}
	}
	uints := []string{"0", "1", "+1", "-1", "255", "256", "0xff", "0x1_00", "18446744073709551615",
		"18446744073709551616", "0xFFFFFFFFFFFFFFFF", "0x10000000000000000",
		"0b" + strings.Repeat("1", 64), "0b1" + strings.Repeat("0", 64), "1_8", ""}
	for _, t := range uints {
		for _, bits := range []int{8, 64} {
			v, err := strconv.ParseUint(t, 0, bits)
			c := NumberCase{Func: "ParseUint", Text: t, Bits: bits}
			if err != nil {
				c.Error = err.Error()
			} else {
				c.Value = strconv.FormatUint(v, 10)
			}
			out = append(out, c)
		}
	}
	bools := []string{"1", "t", "T", "TRUE", "true", "True", "0", "f", "F", "FALSE", "false",
		"False", "", "yes", "tRUE", "2", " true", "\u00e9"}
	for _, t := range bools {
		v, err := strconv.ParseBool(t)
		c := NumberCase{Func: "ParseBool", Text: t}
		if err != nil {
			c.Error = err.Error()
		} else {
			c.Value = strconv.FormatBool(v)
		}
		out = append(out, c)
	}
	return out
}

func write(path string, data []byte) {
	if err := os.WriteFile(path, data, 0o644); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}

func main() {
	v := Vectors{
		Description: "Go " + goVersion() + " flag, strconv and time reference outputs; " +
			"written by testing/vectors/flag/gen.go (go run .)",
		Usage:           usageCases(),
		Parse:           parseCases(),
		FlagSets:        flagSets,
		Durations:       durationCases(),
		DurationStrings: durationStrings(),
		Numbers:         numberCases(),
	}
	var buf bytes.Buffer
	enc := json.NewEncoder(&buf)
	enc.SetEscapeHTML(false)
	enc.SetIndent("", "  ")
	if err := enc.Encode(v); err != nil {
		panic(err)
	}
	write("flag.json", buf.Bytes())
	write("zelk_miner_usage.txt", []byte(zelkMinerUsage()))
}

func goVersion() string { return runtime.Version() }
