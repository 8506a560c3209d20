# Cumulative distribution of end-to-end latency per path, from the files jack_e2e.sh writes.
#   gnuplot -e "dir='bench/results'" bench/latency_chart.gp   ->  dir/latency.png
set terminal pngcairo size 900,520 font "DejaVu Sans,10"
set output dir.'/latency.png'
set title "MIDI latency through each path (private JACK server, dummy driver, 256 frames at 48 kHz)"
set xlabel "latency (ms)"
set ylabel "fraction of messages at or below"
set yrange [0:1.02]
# JACK moves MIDI once per period: latencies are whole periods, so each path is a few steps; the
# points mark them (a path whose messages all share one latency is a single point).
set xrange [-1:*]
set key bottom right
set grid
paths = "direct baseline display-off display-on"
titles = "'direct connection' 'RtMidi pass-through' 'program, display off' 'program, display on'"
plot for [i=1:words(paths)] dir.'/latency_'.word(paths, i).'.txt' \
       using 1:(1.0) smooth cnormal with steps linewidth 2 linecolor i title word(titles, i), \
     for [i=1:words(paths)] dir.'/latency_'.word(paths, i).'.txt' \
       using 1:(1.0) smooth cnormal with points pointtype 7 pointsize 1.3 linecolor i notitle
