# An alpine basin of 720 cells of 200 m, three subbasins each its own outlet, hourly for three days:
# a lake of 12 cells in subbasin 1 whose saturated bed lets 1 mm/h leave as baseflow, snow,
# interception and soil heat; at the outlet of subbasin 2 an abstraction takes half the discharge
# (at most 1 mm a step) out of the basin. basinbalance.py closes the whole basin's water balance.
[output_interval]
1000 message interval
0 station warnings
1 discharge unit m3/s
0 min_to_int_end
WriteAsciiGrids = 0
WriteDoubleGrids = 1
DefaultOutputDirectory = out/

[output_list]
0

[coordinates]
46.5
8.0
15
0

[meteo_data_count]
5

[meteo_names]
temperature
precipitation
sunshine_duration
air_humidity
wind_speed

[model_time]
1
1
5
2021
24
3
5
2021

[zone_grid]
input/zones.asc

[elevation_model]
input/dem.asc

[standard_grids]
11
input/zones.asc zonegrid_soilmodel fillcode = 0
input/flow_times.asc flow_times fillcode = 0
none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0
none.asc albedo readcode = 0 defaultValue = 0.23 fillcode = 0
none.asc soil_types readcode = 0 defaultValue = 1 fillcode = 0
input/river_depth.asc river_depth fillcode = 0
input/river_width.asc river_width fillcode = 0
input/river_links.asc river_links fillcode = 0
none.asc SurfStorSiltingUp readcode = 0 defaultValue = 0 fillcode = 0
input/lake_codes.asc lake_codes fillcode = 0
input/max_ponding.asc max_ponding_storage fillcode = 0

[landuse_table]
1
1 grassland { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 110 280 366; Albedo = 0.23 0.23 0.23 0.23; rsc = 100 70 70 100;
  rs_interception = 20 20 20 20; rs_evaporation = 250 250 250 250; LAI = 1 3.5 3.5 1;
  Z0 = 0.01 0.03 0.03 0.01; VCF = 0.8 1 1 0.8; RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0;
  IntercepCap = 0.2; }

[soil_table]
1
1 loam { method = MultipleHorizons; layers = 8; thickness = 0.2; ksat = 5e-6;
  theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; k_recession = 0.2244; }

[irrigation]
0
60

[region_transition_distance]
0

[radiation_correction]
1 control flag
60 time step
1 method
corr_temperature
0
0
radiation_correction
0
shadow
0
1 computed every step
1 sub-intervals per step

[evapotranspiration]
1
60
1 Penman-Monteith
1 1 1 1 1 1 1 1 1 1 1 1
0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2
1.0 fk
etp.asc
10
etp.stat 2001
etr.asc
10
etr.stat 2001
evap.asc
0
evap.stat 0
evar.asc
0
evar.stat 0
evas.asc
0
evas.stat 0
eip.asc
0
eip.stat 0
rgex.stat 0
0.25 0.5 0.25 0.0 c0 c1 c2 c3
0.072 -0.808 1.749 -0.239 CS0..CS3
0.75 0.05 transmissivity
1000 elevation scale
6 6 7 8 9 10 10 10 9 8 7 6 amplitudes
0.6 0.1 day fraction
cloudiness.stat 0

[snow_model]
1 control flag
60
1 method
1.0 transzone
1.0 T0R
0.0 T0
0.1 CWH
0.5 CRFR
4.0 C0
2.0 C1
0.5 C2
0 z0
1.0 RMFMIN
2.5 RMFMAX
0.5 ALBsnow_min
0.9 ALBsnow_max
rain.asc
0
rain.stat 0
snowfall.asc
10
snowfall.stat 2001
snow_days.asc
3
snow_days.stat 0
snow_age.asc
3
snow_age.stat 0
albedo.stat 0
snow_outflow.asc
10
snow_outflow.stat 2001
snow_melt.asc
0
snow_melt.stat 2001
snow_solid.asc
3
snow_liquid.asc
3
snow_storage.stat 2001
snow_storage.asc
3
0 read flag

[interception_model]
1
60
1
throughfall.asc
0
throughfall.stat 0
interception_evap.asc
0
interception_evap.stat 2001
interception_storage.asc
3
interception_storage.stat 2001
0.2
0

[variable_grids]
0

[precipitation_correction]
0
0.5
1.0
0.0
1.0
0.0

[RegionalSuperposition]
0
60

[soil_surface_groundwater_substeps]
1

[unsatzon_model]
1
60
2 method
0 surface water interaction
1 ponding
0 drainage
0 clay
1e-8 ksat clay
2 ini_gw_level
qdrain.stat 0
gwstand.stat 2001
gwn.stat 0
sb1.stat 0
sb2.stat 0
root.stat 0
infex.stat 2001
pond.stat 2001
qd.stat 2001
qi.stat 2001
qb.stat 2001
qg.stat 2001
gwin.stat 0
gwex.stat 0
macro.stat 0
infilt.stat 0
sb05.asc
0
sb1.asc
0
wurz.asc
0
theta.stk
3
hh.stk
3
hgeo.stk
3
qunten.stk
0
gwstand.asc
3
gwtheta.asc
3
gwn.asc
0
gwlevel.asc
3
qdrain.asc
0
satt.asc
0
infex.asc
0
qd.asc
0
qi.asc
0
deltagw.asc
3
gwin.asc
0
gwex.asc
0
pond.asc
3
uprise.asc
0
percol.asc
0
macro.asc
0
irrig.asc
0
0 0 control cell
qbottom.txt
theta.txt
hhyd.txt
other.txt
etr.txt
interflow.txt
1 2 3 subbasin codes
10 10 10 kelsqd (h)
30 30 30 kelsqi (h)
3.0 3.0 3.0 drainage density
0.5 0.5 0.5 kelsqlat
1.0 1.0 1.0 QB-Red.Faktor
0.2 0.2 0.2 SnowRunoff_fraction
0 read control
state.txt

[heat_transfer]
1
11
0
0
8.0 lower boundary at 0 m
-0.005 lapse
800
1500
2.0
1e-10
0.57
2.2
4187
1940
2090
334000
1000
1.22
0.5
60
1800
0.5
1.0
temper.txt
thaw.stat 2001
temper.stk
3
thaw.asc
0

[lake_model]
1 flow control
1 initialisation method
0.08 albedo of open water
0.001 roughness length
0 readgrids

[routing_model]
1
60
1 5000 50 20 qmin qmax N S
routed.stat 2001
none_observed.txt
0
0 fit offset
TG 2 (AE= 9.12, AF= 1)
AL 2 (modus = extern abstraction_2.txt 0 0.5 1 mm)
TG 3 (AE= 9.12, AF= 1)
TG 1 (AE= 10.56, AF= 1)
SP 1 (file = lake_1.txt V0 = 1000000 C0 = 0 0 0 0 0 0 0 0 0)
end of the routing descriptions

[abstraction_rule_reservoir_1]
4 1
-1 0
0 0
1000000 0.5
2000000 5.0


[substance_transport]
0

[temperature]
10
input/temperature.dat
0 5000 100 0 10
temperature
0
1
temperature.stat 2001
9998
2
1
50000
0
1
-60
-60
50
50
0

[precipitation]
1
input/precipitation.dat
none
precipitation
10
1
precipitation.stat 2001
9998
2
1
50000
0
1
0
0
1000
1000
0

[sunshine_duration]
1
input/sunshine.dat
none
sunshine_duration
0
1
sunshine_duration.stat 0
9998
2
1
50000
0
1
0
0
1
1
0

[air_humidity]
1
input/humidity.dat
none
air_humidity
0
1
air_humidity.stat 0
9998
2
1
50000
0
1
0
0
1
1
0

[wind_speed]
1
input/wind.dat
none
wind_speed
0
1
wind_speed.stat 0
9998
2
1
50000
0
1
0
0
100
100
0
