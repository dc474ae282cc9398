// The employees screen's requests to the Zolk: the users, a pairing code and the connection's
// addresses for the pairing message, adding a user, a user's PIN, and revoking a device,
// deleting, archiving and reactivating a user.

import { api } from '../../../api.js';

export const haalGebruikers = () => api.get('/api/v1/admin/users');
export const vraagKoppelcode = (userId) => api.post('/api/v1/pair/start', { user_id: userId });
export const haalVerbinding = () => api.get('/api/v1/admin/verbinding');
export const voegGebruikerToe = (gegevens) => api.post('/api/v1/admin/users', gegevens);
export const zetPin = (userId, pin) => api.post('/api/v1/admin/users/pin', { user_id: userId, pin });
export const trekApparaatIn = (id) => api.post(`/api/v1/admin/devices/${encodeURIComponent(id)}/revoke`);
export const verwijderGebruiker = (id) => api.post(`/api/v1/admin/users/${encodeURIComponent(id)}/delete`);
export const archiveerGebruiker = (id) => api.post(`/api/v1/admin/users/${encodeURIComponent(id)}/deactivate`);
export const heractiveerGebruiker = (id) => api.post(`/api/v1/admin/users/${encodeURIComponent(id)}/reactivate`);
