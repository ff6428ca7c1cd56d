-- A session ended (a password reset or change signs the account out everywhere else): the account's running
-- programs hear it on their own channel and on their workspaces' channels, and ask whether theirs still stands.
create function private.session_ended() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_workspace uuid;
begin
  perform private.ring('me:' || old.user_id, 'session', '{}');
  for v_workspace in select id from public.workspaces where owner_id = old.user_id loop
    perform private.ring('ws:' || v_workspace, 'session', '{}');
  end loop;
  return null;
end $$;

create trigger sessions_ended after delete on auth.sessions
  for each row execute function private.session_ended();
