# Latency against rate through each path between two USB MIDI devices, p50 and p99, with what each
# path lost where it lost anything, and where its process ended by itself, from the file
# alsa_usb_e2e.sh writes (usb_latency_by_rate.txt: "path place rate p50_ms p99_ms lost sent
# still_running" a line).
#   gnuplot -e "dir='OUT'" bench/usb_latency_chart.gp   ->  OUT/usb_latency.png
set terminal pngcairo size 1200,560 font "DejaVu Sans,10"
set output dir.'/usb_latency.png'
data = dir.'/usb_latency_by_rate.txt'
paths = "direct qmidiroute qmidiroute-log-off midish display-off display-on"
titles = "'direct connection (aconnect)' 'qmidiroute, its log on' 'qmidiroute, log off' 'midish' 'Sonvue, display off' 'Sonvue, display on'"
rows(i) = sprintf("< awk '$1 == \"%s\"' '%s'", word(paths, i), data)
set multiplot layout 1,2 title "USB keyboard to USB synth through each path (test VM, one emulated CPU): latency at each rate; labels: messages lost, and where a path crashed"
set xlabel "messages a second (flood: as fast as the keyboard's end takes them)"
set logscale y
set grid
set key top left
set offsets 0.3, 0.3, 0, 0
set style data linespoints
set for [i=1:6] linetype i linewidth 2 pointtype 7 pointsize 0.8
do for [q in "p50 p99"] {
  column_of = (q eq "p50") ? 4 : 5
  set title q." latency"
  set ylabel q." latency (ms, log scale)"
  plot for [i=1:words(paths)] rows(i) using 2:column_of:xtic(3) linetype i title word(titles, i), \
       for [i=1:words(paths)] rows(i) using 2:column_of:(($6 > 0 ? sprintf("%d", $6) : "").($8 == 0 ? " crashed" : "")) \
         with labels offset 0,0.8 textcolor lt i notitle
}
unset multiplot
