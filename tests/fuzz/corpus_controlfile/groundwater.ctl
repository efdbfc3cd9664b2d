[groundwater_flow]
1 control flag
60 time step (min)
1 method: point iteration
500 maxiter
1e-10 maxerror_allowed (m)
1 alpha
0 sor parameter
0 grid read parameter
2 number of layers
4 5 control cell
gw_point.txt control point file
1 Use-Pond-Flag
gw/heads_1.grd
2
gw/flow_x_1.grd
0
gw/flow_y_1.grd
0
gw/balance_1.grd
0
gw/heads_2.grd
2
gw/flow_x_2.grd
3
gw/flow_y_2.grd
3
gw/balance_2.grd
3
