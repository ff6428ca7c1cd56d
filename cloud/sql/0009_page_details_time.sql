-- When a page's details (title, icon, place among its siblings, parent) were made, in milliseconds of a
-- clock each computer keeps from running behind what it has seen from the cloud. A change made earlier
-- than the details the cloud holds does not replace them.

alter table public.documents add column details_at bigint;

create function private.now_ms() returns bigint language sql volatile as $$
  select (extract(epoch from clock_timestamp()) * 1000)::bigint
$$;

create or replace function private.documents_before_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if exists (select 1 from public.workspace_tombstones t where t.id = new.workspace_id and t.owner_id = auth.uid()) then
    perform private.refuse('workspace_deleted', 'this workspace was deleted');
  end if;
  new.owner_id := (select owner_id from public.workspaces where id = new.workspace_id);
  new.created_by := auth.uid();
  new.log_seq := 0;
  new.purged_at := null;
  new.content_updated_at := null;
  new.content_updated_by := null;
  new.refs_indexed_at := null;
  new.created_at := coalesce(new.created_at, now());
  new.updated_at := now();
  new."order" := coalesce(new."order", 0);
  new.details_at := least(coalesce(new.details_at, private.now_ms()), private.now_ms());
  perform private.note_write();
  return new;
end $$;

create or replace function private.documents_before_update() returns trigger
language plpgsql as $$
declare v_uid uuid := auth.uid();
begin
  if private.is_client() then
    if old.purged_at is not null then
      perform private.refuse('document_purged', 'this page was deleted for good');
    end if;
    -- Details carry when they were made; ones made before those the cloud holds lose to them, whatever
    -- order the computers came back in. A time ahead of the server's clock counts as now.
    -- Details changed without a time of their own were made now.
    new.details_at := coalesce(new.details_at, old.details_at);
    if new.details_at is distinct from old.details_at then
      new.details_at := least(new.details_at, private.now_ms());
      if old.details_at is not null and new.details_at < old.details_at then
        new.parent_id := old.parent_id;
        new.title := old.title;
        new.icon := old.icon;
        new.icon_symbol := old.icon_symbol;
        new."order" := old."order";
        new.details_at := old.details_at;
      end if;
    elsif (new.parent_id, new.title, new.icon, new.icon_symbol, new."order")
          is distinct from (old.parent_id, old.title, old.icon, old.icon_symbol, old."order") then
      new.details_at := greatest(private.now_ms(), coalesce(old.details_at, 0) + 1);
    end if;
    if new.workspace_id is distinct from old.workspace_id then
      raise exception using errcode = '42501', message = 'a page cannot move to another workspace';
    end if;
    -- kept by the server, whatever the caller sent
    new.owner_id := old.owner_id;
    new.created_by := old.created_by;
    new.created_at := old.created_at;
    new.log_seq := old.log_seq;
    new.purged_at := old.purged_at;
    new.content_updated_at := old.content_updated_at;
    new.content_updated_by := old.content_updated_by;
    new.refs_indexed_at := old.refs_indexed_at;
    new."order" := coalesce(new."order", 0);
    if not private.owns_workspace(old.workspace_id) then
      -- a guest moves or trashes only pages they made, and only inside their editable subtree
      if new.parent_id is distinct from old.parent_id then
        if old.created_by is distinct from v_uid or new.parent_id is null
           or coalesce(private.page_access(v_uid, new.parent_id), '') not in ('edit')
           or (select workspace_id from public.documents where id = new.parent_id) <> old.workspace_id then
          raise exception using errcode = '42501', message = 'permission denied: this page cannot be moved there';
        end if;
      end if;
      if new.deleted_at is distinct from old.deleted_at and old.created_by is distinct from v_uid then
        raise exception using errcode = '42501', message = 'permission denied: only its author can trash or restore this page';
      end if;
    end if;
    perform private.note_write();
  end if;
  if (new.parent_id, new.title, new.icon, new.icon_symbol, new."order", new.deleted_at, new.purged_at)
     is distinct from (old.parent_id, old.title, old.icon, old.icon_symbol, old."order", old.deleted_at, old.purged_at) then
    -- clients apply a row only when strictly newer in whole milliseconds
    new.updated_at := greatest(now(), old.updated_at + interval '1 millisecond');
  else
    new.updated_at := old.updated_at;
  end if;
  return new;
end $$;
